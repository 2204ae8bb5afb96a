import assert from 'node:assert/strict';
import { describe, mock, test } from 'node:test';

import { fakeHost, mainPageHtml, makeWindow, settle, shellHandlers } from './support/page.mjs';

function coreWith(i18n, html) {
  const w = makeWindow({ html, host: fakeHost(shellHandlers()) }).load('core/icons.js', 'core/core.js');
  if (i18n) w.core.i18n = i18n;
  return w;
}

describe('t', () => {
  const w = coreWith({
    lang: 'en',
    dict: { 'core.tray.open': 'Open', 'a.n': 'Got {n} of {total}', 'a.nul': null, _meta: { name: 'English' } },
    fallback: { 'core.tray.open': 'Mở', 'a.nul': 'Dự phòng', 'a.vi': 'Chỉ tiếng Việt {x}' },
    languages: [],
  });
  const cases = [
    ['the current language', ['core.tray.open'], 'Open'],
    ['a null entry falls back to Vietnamese', ['a.nul'], 'Dự phòng'],
    ['a key only in Vietnamese', ['a.vi', { x: 1 }], 'Chỉ tiếng Việt 1'],
    ['missing everywhere: the default, filled', ['no.key', { n: 2 }, 'Default {n}'], 'Default 2'],
    ['missing everywhere, no default: the key', ['no.key'], 'no.key'],
    ['0 and the empty text replace', ['a.n', { n: 0, total: '' }], 'Got 0 of '],
    ['null and undefined keep the placeholder', ['a.n', { n: null, total: undefined }], 'Got {n} of {total}'],
    ['no vars: unchanged', ['a.n'], 'Got {n} of {total}'],
    ['a value that is not text is not shown', ['_meta'], '_meta'],
  ];
  for (const [name, args, want] of cases) {
    test(name, () => assert.equal(w.core.t(...args), want));
  }
  test('window.t is core.t', () => assert.equal(w.t, w.core.t));
});

test('hydrate fills texts, tooltips and placeholders and keeps a leading icon', () => {
  const w = coreWith({
    lang: 'en', dict: { 'k.go': 'Start', 'k.tip': 'Tip', 'k.ph': 'Type here' }, fallback: {}, languages: [],
  }, `<!doctype html><html><body>
    <button id="b" data-i18n="k.go"><i data-icon="play"></i>Bắt đầu</button>
    <span id="d" data-i18n="k.none"> Mặc định </span>
    <span id="tt" data-i18n-title="k.tip"></span>
    <input id="in" data-i18n-placeholder="k.ph">
  </body></html>`);
  w.coreIconHydrate(w.document);
  w.core.hydrate();
  const b = w.document.getElementById('b');
  assert.equal(b.textContent, 'Start');
  assert.equal(b.firstElementChild.tagName.toLowerCase(), 'svg');
  assert.ok(b.firstElementChild.classList.contains('ico'));
  assert.equal(w.document.getElementById('d').textContent, 'Mặc định');
  assert.equal(w.document.getElementById('tt').getAttribute('title'), 'Tip');
  assert.equal(w.document.getElementById('in').getAttribute('placeholder'), 'Type here');
});

test('go shows one section, marks its navigation button and runs its hook; an unknown id changes nothing', () => {
  const w = coreWith(null, `<!doctype html><html><body>
    <button data-nav="a"></button><button data-nav="b"></button>
    <section data-page="a" hidden></section><section data-page="b" hidden></section>
  </body></html>`);
  const shown = [];
  w.core.page('b', { onShow: () => shown.push('b') });
  w.core.go('b');
  const state = () => [...w.document.querySelectorAll('[data-page]')].map((s) => s.hidden);
  assert.deepEqual(state(), [true, false]);
  assert.deepEqual([...w.document.querySelectorAll('[data-nav]')].map((n) => n.classList.contains('is-on')), [false, true]);
  assert.equal(w.core.current, 'b');
  w.core.go('nope');
  assert.deepEqual(state(), [true, false]);
  assert.equal(w.core.current, 'b');
  assert.deepEqual(shown, ['b']);
});

test('each section opens scrolled to its top', () => {
  const w = coreWith(null, `<!doctype html><html><body><main class="main">
    <section data-page="a"></section><section data-page="b" hidden></section>
  </main></body></html>`);
  const area = w.document.querySelector('.main');
  area.scrollTop = 640;
  w.core.go('b');
  assert.equal(area.scrollTop, 0);
  area.scrollTop = 120;
  w.core.go('a');
  assert.equal(area.scrollTop, 0);
});

test('toast shows for 1600 ms after the latest notice', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = makeWindow({
    html: '<!doctype html><html><body><div id="core-toast"></div></body></html>',
    host: fakeHost(),
  });
  // The timers of the page are the mocked ones.
  w.setTimeout = setTimeout;
  w.clearTimeout = clearTimeout;
  w.load('core/core.js');
  const el = w.document.getElementById('core-toast');
  w.core.toast('one');
  t.mock.timers.tick(1000);
  w.core.toast('two');
  t.mock.timers.tick(1000);
  assert.equal(el.textContent, 'two');
  assert.ok(el.classList.contains('is-on'));
  t.mock.timers.tick(600);
  assert.ok(!el.classList.contains('is-on'));
  // A page without the element ignores notices.
  const bare = makeWindow({ host: fakeHost() }).load('core/core.js');
  bare.core.toast('nothing');
});

async function startMain({ args = {}, over = {}, dark = true } = {}) {
  const host = fakeHost(shellHandlers(over));
  const w = makeWindow({ html: mainPageHtml(), host, dark })
    .load('core/icons.js', 'app/icons.js', 'core/core.js');
  await w.core.start(args);
  await settle();
  return { w, host };
}

describe('start', () => {
  test('fills the page, applies the look and sends ui_ready once', async () => {
    const { w, host } = await startMain();
    const root = w.document.documentElement;
    assert.equal(w.document.title, 'Zorvan Velisto');
    assert.equal(w.document.getElementById('core-app-name').textContent, 'Zorvan Velisto');
    assert.equal(root.dataset.theme, 'dark');
    assert.equal(root.dataset.accent, 'auto');
    assert.equal(root.lang, 'vi');
    assert.equal(w.core.current, 'home');
    assert.equal(w.document.querySelectorAll('i[data-icon]').length, 0);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(host.commands('ui_ready').length, 1);
  });

  for (const [startPage, want] of [['settings', 'settings'], ['nope', 'home'], ['', 'home'], [null, 'home']]) {
    test(`start page ${JSON.stringify(startPage)} opens ${want}`, async () => {
      const info = shellHandlers().core_info();
      const { w } = await startMain({ over: { core_info: () => ({ ...info, startPage }) } });
      assert.equal(w.core.current, want);
      const visible = [...w.document.querySelectorAll('[data-page]')].filter((s) => !s.hidden);
      assert.deepEqual(visible.map((s) => s.dataset.page), [want]);
    });
  }

  test('a settings change re-applies the look and reloads texts only when the language changes', async () => {
    const { w, host } = await startMain();
    const seen = [];
    w.core.onSettings(() => { throw new Error('a broken hook'); });
    w.core.onSettings((next, old) => seen.push([next.accent, old.accent]));
    const error = mock.method(console, 'error', () => {});
    const base = w.core.settings;
    host.fire('settings-changed', { ...base, accent: 'rose' });
    await settle();
    assert.equal(w.document.documentElement.dataset.accent, 'rose');
    assert.equal(host.commands('i18n_get').length, 1);
    assert.deepEqual(seen, [['rose', 'auto']]);

    let changed = null;
    w.addEventListener('i18n-changed', (e) => { changed = e.detail; });
    host.fire('settings-changed', { ...base, accent: 'rose', lang: 'en', theme: 'light', font_scale: 1.2 });
    await settle();
    error.mock.restore();
    assert.equal(host.commands('i18n_get').length, 2);
    assert.equal(changed, 'en');
    assert.equal(w.core.t('core.nav.settings'), 'Settings');
    assert.equal(w.document.querySelector('[data-nav="settings"]').textContent, 'Settings');
    const root = w.document.documentElement;
    assert.equal(root.lang, 'en');
    assert.equal(root.dataset.theme, 'light');
    assert.equal(root.style.getPropertyValue('--fs'), '1.2');
    assert.equal(seen.length, 2);
  });

  test('theme "system" follows the colour preference', async () => {
    const { w, host } = await startMain({ dark: false });
    host.fire('settings-changed', { ...w.core.settings, theme: 'system' });
    await settle();
    assert.equal(w.document.documentElement.dataset.theme, 'light');
    w.media.matches = true;
    w.media.dispatchEvent(new Event('change'));
    assert.equal(w.document.documentElement.dataset.theme, 'dark');
  });

  test('navigation buttons, window buttons and the "nav" event', async () => {
    const { w, host } = await startMain();
    w.document.querySelector('[data-nav="about"]').dispatchEvent(new w.document.defaultView.Event('click'));
    assert.equal(w.core.current, 'about');
    host.fire('nav', 'settings');
    assert.equal(w.core.current, 'settings');
    w.document.querySelector('[data-win="max"]').dispatchEvent(new w.document.defaultView.Event('click'));
    assert.deepEqual(host.commands('win_action').map((c) => c.args), [{ action: 'max' }]);
  });

  test('reload keys are blocked and the context menu only opens in fields', async () => {
    const { w } = await startMain();
    const press = (init) => {
      const e = new Event('keydown', { cancelable: true });
      Object.assign(e, init);
      w.dispatchEvent(e);
      return e.defaultPrevented;
    };
    assert.equal(press({ key: 'F5' }), true);
    assert.equal(press({ key: 'r', ctrlKey: true }), true);
    assert.equal(press({ key: 'R', ctrlKey: true, shiftKey: true }), true);
    assert.equal(press({ key: 'r' }), false);
    const Ev = w.document.defaultView.Event;
    const menu = (el) => {
      const e = new Ev('contextmenu', { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    assert.equal(menu(w.document.querySelector('.brand')), true);
    assert.equal(menu(w.document.getElementById('vl-tools-dir')), false);
  });

  test('a secondary window wires no navigation and sends no ui_ready', async () => {
    const { w, host } = await startMain({ args: { main: false } });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(w.core.current, null);
    assert.equal(host.commands('ui_ready').length, 0);
  });

  test('without settings or texts from the program the page still starts on its markup', async () => {
    const error = mock.method(console, 'error', () => {});
    const { w } = await startMain({ over: { settings_get: undefined, i18n_get: undefined } });
    error.mock.restore();
    assert.equal(w.core.current, 'home');
    assert.equal(w.document.querySelector('[data-nav="settings"]').textContent.trim(), 'Cài đặt');
  });
});

test('boot still sends ui_ready when the start fails', async () => {
  const host = fakeHost({ ui_ready: () => null });
  const w = makeWindow({ html: mainPageHtml(), host }).load('core/icons.js', 'core/core.js');
  const error = mock.method(console, 'error', () => {});
  const src = (await import('node:fs')).readFileSync(new URL('../../renderer/core/boot.js', import.meta.url), 'utf8');
  // boot.js is a module with top-level await; run its body as an async function here.
  await w.run(`(async () => { ${src} })()`);
  error.mock.restore();
  assert.equal(host.commands('ui_ready').length, 1);
});
