import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { accelFromKey, createSettingsPage, displayAccel } from '../../renderer/app/settings-page.js';
import { fakeHost, mainPageHtml, makeWindow, settle, shellHandlers } from './support/page.mjs';

describe('accelerators', () => {
  test('display form', () => {
    const cases = [
      ['Ctrl+Alt+KeyT', 'Ctrl+Alt+T'],
      ['Super+KeyT', 'Win+T'],
      ['Shift+Digit5', 'Shift+5'],
      ['F9', 'F9'],
      ['Ctrl+Keyboard', 'Ctrl+Keyboard'],
      ['Alt+Space', 'Alt+Space'],
      ['', ''],
    ];
    for (const [accel, want] of cases) assert.equal(displayAccel(accel), want, accel);
  });

  test('key presses while capturing', () => {
    const cases = [
      [{ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, { ignore: true }],
      [{ key: 'Control', code: 'ControlRight', ctrlKey: true }, { ignore: true }],
      [{ key: 'Meta', code: 'MetaLeft', metaKey: true }, { ignore: true }],
      [{ key: 'A', code: 'KeyA', shiftKey: true }, { accel: 'Shift+KeyA' }],
      [{ key: 'F9', code: 'F9' }, { accel: 'F9' }],
      [{ key: 'a', code: 'KeyA' }, { bad: true }],
      [{ key: ' ', code: 'Space' }, { bad: true }],
      [{ key: 'Escape', code: 'Escape', ctrlKey: true }, { cancel: true }],
      [{ key: 't', code: 'KeyT', metaKey: true }, { accel: 'Super+KeyT' }],
      [{ key: '†', code: 'KeyT', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true },
        { accel: 'Ctrl+Alt+Shift+Super+KeyT' }],
      [{ key: '5', code: 'Digit5', ctrlKey: true }, { accel: 'Ctrl+Digit5' }],
    ];
    for (const [e, want] of cases) assert.deepEqual(accelFromKey(e), want, JSON.stringify(e));
  });
});

// The main page with the page core, the common settings and this page, started on a fake program.
async function settingsPage(over = {}) {
  let keys = [
    { id: 'toggle', accel: 'Ctrl+Alt+KeyT', status: 'ok' },
    { id: 'lock', accel: 'Ctrl+Alt+KeyO', status: 'taken' },
    { id: 'hide', accel: '', status: 'none' },
  ];
  const status = { tools: { missing: [], dir: '/tools' }, oldDb: '/old/velisto.db', oldDbError: null };
  const host = fakeHost(shellHandlers({
    hotkeys_list: () => keys,
    hotkey_set: ({ id, accel }) => {
      keys = keys.map((k) => (k.id === id ? { ...k, accel, status: accel ? 'ok' : 'none' } : k));
      return null;
    },
    vl_status: () => status,
    vl_import_old: () => ({ ...status, oldDbError: null }),
    ...over,
  }));
  const w = makeWindow({ html: mainPageHtml(), host })
    .load('core/icons.js', 'app/icons.js', 'core/core.js', 'core/settings.js');
  const page = createSettingsPage({ core: w.core, doc: w.document, win: w });
  page.init();
  await w.core.start();
  w.core.go('settings');
  await settle();
  const $ = (id) => w.document.getElementById(id);
  const Ev = w.document.defaultView.Event;
  const click = (id) => $(id).dispatchEvent(new Ev('click'));
  const key = (init) => {
    const e = new Event('keydown', { cancelable: true });
    Object.assign(e, init);
    w.dispatchEvent(e);
    return e;
  };
  return { w, host, page, $, click, key, status };
}

describe('the settings section', () => {
  test('lists the hotkeys with their states', async () => {
    const { $ } = await settingsPage();
    assert.equal($('vl-key-toggle').textContent, 'Ctrl+Alt+T');
    assert.equal($('vl-key-hide').textContent, 'vl.key.none');
    assert.equal($('vl-key-toggle-st').textContent, 'vl.key.ok');
    assert.equal($('vl-key-lock-st').textContent, 'vl.key.taken');
    assert.equal($('vl-key-hide-st').textContent, '');
    assert.equal($('vl-key-hide-x').hidden, true);
    assert.equal($('vl-key-toggle-x').hidden, false);
    assert.equal($('vl-key-retry').hidden, false);
  });

  test('captures a shortcut, ignores lone modifiers and refuses plain keys', async () => {
    const { $, click, key, host, page, w } = await settingsPage();
    const reloads = [];
    // A later window handler (the page core's reload guard) never sees the captured keys.
    w.addEventListener('keydown', (e) => reloads.push(e.key), true);
    click('vl-key-hide');
    assert.equal(page.state.capturing, 'hide');
    assert.equal($('vl-key-hide').textContent, 'vl.key.press');
    assert.ok($('vl-key-hide').classList.contains('btn-primary'));
    assert.ok(key({ key: 'Shift', code: 'ShiftLeft', shiftKey: true }).defaultPrevented);
    assert.equal(page.state.capturing, 'hide');
    key({ key: 'a', code: 'KeyA' });
    assert.equal($('core-toast').textContent, 'vl.key.bad');
    assert.equal(page.state.capturing, 'hide');
    key({ key: 'T', code: 'KeyT', metaKey: true });
    await settle();
    assert.deepEqual(host.commands('hotkey_set').map((c) => c.args), [{ id: 'hide', accel: 'Super+KeyT' }]);
    assert.equal(page.state.capturing, null);
    assert.equal($('vl-key-hide').textContent, 'Win+T');
    assert.deepEqual(reloads, []);
    // Not capturing: keys pass through.
    key({ key: 'F5', code: 'F5' });
    assert.deepEqual(reloads, ['F5']);
  });

  test('Escape and a second click stop capturing without a change; clear sets the empty text', async () => {
    const { click, key, host, page } = await settingsPage();
    click('vl-key-toggle');
    key({ key: 'Escape', code: 'Escape' });
    assert.equal(page.state.capturing, null);
    click('vl-key-lock');
    click('vl-key-lock');
    assert.equal(page.state.capturing, null);
    assert.equal(host.commands('hotkey_set').length, 0);
    click('vl-key-toggle-x');
    await settle();
    assert.deepEqual(host.commands('hotkey_set').map((c) => c.args), [{ id: 'toggle', accel: '' }]);
  });

  test('a refused shortcut shows the program error', async () => {
    const { $, click, key } = await settingsPage({
      hotkey_set: () => { throw 'Tổ hợp phím không hợp lệ'; },
    });
    click('vl-key-toggle');
    key({ key: 'F13', code: 'F13' });
    await settle();
    assert.equal($('core-toast').textContent, 'Tổ hợp phím không hợp lệ');
  });

  test('the import button needs two clicks, and showing the section again disarms it', async () => {
    const { $, click, host, w } = await settingsPage();
    assert.equal($('vl-import').hidden, false);
    assert.equal($('vl-import-t').textContent, 'vl.set.import_sub');
    click('vl-import');
    assert.equal($('vl-import').textContent, 'vl.set.import_ask');
    w.core.go('home');
    w.core.go('settings');
    await settle();
    assert.equal($('vl-import').textContent, 'vl.set.import_btn');
    click('vl-import');
    assert.equal(host.commands('vl_import_old').length, 0);
    click('vl-import');
    await settle();
    assert.equal(host.commands('vl_import_old').length, 1);
    assert.equal($('core-toast').textContent, 'vl.set.import_ok');
    assert.equal($('vl-import').textContent, 'vl.set.import_btn');
  });

  test('reports: missing tools, no older database, and a failed first copy', async () => {
    const { $, page } = await settingsPage({
      vl_status: () => ({ tools: { missing: ['ffmpeg', 'yt-dlp'], dir: '/t' }, oldDb: null, oldDbError: null }),
    });
    assert.equal($('vl-import').hidden, true);
    assert.equal($('vl-import-t').textContent, 'vl.set.import_none');
    assert.equal($('vl-tools-t').textContent, 'vl.set.tools_miss');
    page.state.status = { tools: { missing: [] }, oldDb: '/o', oldDbError: 'disk full' };
    page.render();
    assert.equal($('vl-tools-t').textContent, 'vl.set.tools_ok');
    assert.equal($('vl-import-t').textContent, 'vl.set.import_err vl.set.import_sub');
  });

  test('folder fields save the trimmed text and are not overwritten while focused', async () => {
    const { $, host, w } = await settingsPage();
    const field = $('vl-tools-dir');
    field.value = '  /opt/tools  ';
    field.dispatchEvent(new (w.document.defaultView.Event)('change'));
    await settle();
    const set = host.commands('settings_set').at(-1);
    assert.deepEqual(set.args, { patch: { app: { toolsDir: '/opt/tools' } } });
    assert.equal($('core-toast').textContent, 'Đã lưu');
    // Reloading the section keeps what is being typed.
    field.value = '/half/typ';
    Object.defineProperty(w.document, 'activeElement', { value: field, configurable: true });
    w.core.go('home');
    w.core.go('settings');
    await settle();
    assert.equal(field.value, '/half/typ');
  });

  test('a missing command ends as a notice, not a broken page', async () => {
    const { $ } = await settingsPage({ hotkeys_list: undefined });
    assert.equal($('core-toast').textContent, 'Command hotkeys_list not found');
    assert.equal($('vl-tools-t').textContent, 'vl.set.tools_ok');
  });
});

describe('look controls', () => {
  test('text size steps by 5% and shows what the program kept', async () => {
    const { w, host, $ } = await settingsPage();
    const font = (step) => w.document.querySelector(`[data-font="${step}"]`).dispatchEvent(new (w.document.defaultView.Event)('click'));
    const saved = () => host.commands('settings_set').map((c) => c.args.patch.font_scale);
    font(-1);
    await settle();
    assert.deepEqual(saved(), [0.95]);
    // The program answers with settings-changed; the display follows it.
    host.fire('settings-changed', { ...w.core.settings, font_scale: 0.95 });
    await settle();
    assert.equal($('core-font-v').textContent, '95%');
    host.fire('settings-changed', { ...w.core.settings, font_scale: 1.3 });
    await settle();
    font(1);
    await settle();
    assert.equal(saved().at(-1), 1.35);
    host.fire('settings-changed', { ...w.core.settings, font_scale: 1.3 });
    await settle();
    assert.equal($('core-font-v').textContent, '130%');
  });

  test('theme, accent and language buttons save one key each and mark the choice', async () => {
    const { w, host, $ } = await settingsPage();
    const swatches = [...w.document.querySelectorAll('#core-accents .swatch')];
    assert.deepEqual(swatches.map((s) => s.dataset.accentValue),
      ['auto', 'amber', 'indigo', 'teal', 'sapphire', 'radiant', 'arcane', 'dire', 'rose']);
    const langs = [...w.document.querySelectorAll('#core-langs button')];
    assert.deepEqual(langs.map((b) => b.textContent), ['Tiếng Việt', 'English']);
    const Ev = w.document.defaultView.Event;
    swatches[6].dispatchEvent(new Ev('click'));
    w.document.querySelector('[data-theme-value="light"]').dispatchEvent(new Ev('click'));
    langs[1].dispatchEvent(new Ev('click'));
    await settle();
    assert.deepEqual(host.commands('settings_set').map((c) => c.args.patch),
      [{ accent: 'arcane' }, { theme: 'light' }, { lang: 'en' }]);
    host.fire('settings-changed', { ...w.core.settings, accent: 'arcane', theme: 'light' });
    await settle();
    assert.ok(swatches[6].classList.contains('is-on'));
    assert.ok(!swatches[0].classList.contains('is-on'));
    assert.ok(w.document.querySelector('[data-theme-value="light"]').classList.contains('is-on'));
    assert.equal($('core-accent-name').textContent, 'core.accent.arcane');
    assert.equal($('core-data-dir').textContent, '/data/dir');
    assert.equal($('core-about-ver').textContent, '0.1.1');
  });
});
