import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const readSettings = (app) => JSON.parse(fs.readFileSync(app.file('settings.json'), 'utf8'));

test('a start with the three start switches on ends with all three off, on disk and in settings_get', async () => {
  const dataDir = tempDir();
  const configHome = tempDir('velisto-e2e-config-');
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({
    theme: 'light', lang: 'en', autostart: true, start_hidden: true, close_to_tray: true,
  }));
  const app = await startApp({ dataDir, env: { XDG_CONFIG_HOME: configHome } });
  runs.push(app);
  const page = await app.page();

  await waitFor(() => app.log().includes('setup: xong'), { what: 'the end of setup' });
  const got = await page.invoke('settings_get');
  assert.equal(got.ok, true);
  assert.deepEqual(
    [got.value.autostart, got.value.start_hidden, got.value.close_to_tray], [false, false, false]);
  assert.equal(got.value.theme, 'light');
  assert.equal(got.value.lang, 'en');

  const disk = readSettings(app);
  assert.deepEqual(disk, got.value);
  assert.deepEqual(Object.keys(disk),
    ['theme', 'accent', 'lang', 'font_scale', 'autostart', 'start_hidden', 'close_to_tray', 'app']);
  // Autostart was switched on for this start and off again by the reset.
  assert.equal(fs.existsSync(path.join(configHome, 'autostart', 'com.zorvan.velisto.desktop')), false);
  assert.doesNotMatch(app.log(), /autostart loi/);

  await app.quit();
});

test('ui_ready waits for the page to cover the main window, then shows it', async () => {
  const app = await startApp({ env: { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') } });
  runs.push(app);
  const page = await app.page();
  assert.deepEqual(await page.invoke('ui_ready'), { ok: true, value: null });
  await waitFor(() => /\[DO\] \[\+\d+ms\] giao dien: ui_ready \(hien cua so\)/.test(app.log()),
    { what: 'the ui_ready timing line' });
  await waitFor(() => page.evaluate('document.visibilityState === "visible"'), { what: 'the main window shown' });
  await new Promise((r) => setTimeout(r, 1800));
  assert.doesNotMatch(app.log(), /noi dung chua khop/);
  await app.quit();
});

test('settings_set reaches every page as settings-changed and is saved; a broken file is kept aside', async () => {
  const dataDir = tempDir();
  fs.writeFileSync(path.join(dataDir, 'settings.json'), '{"lang": "en",');
  const app = await startApp({ dataDir, env: { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') } });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'the end of setup' });
  assert.equal(fs.readFileSync(app.file('settings.json.bad'), 'utf8'), '{"lang": "en",');
  assert.match(app.log(), /\[LOI\] settings\.json khong dung duoc/);

  const before = await page.invoke('settings_get');
  assert.equal(before.value.lang, 'vi');

  await page.evaluate(`window.__changed = []; window.__host__.listen('settings-changed', (p) => window.__changed.push(p))`);
  const set = await page.invoke('settings_set', { patch: { lang: 'en', font_scale: 1.1 } });
  assert.equal(set.ok, true);
  assert.equal(set.value.lang, 'en');
  assert.equal(set.value.font_scale, 1.1);
  const changed = await waitFor(async () => {
    const c = await page.evaluate('window.__changed');
    return c.length ? c : null;
  }, { what: 'the settings-changed event' });
  assert.deepEqual(changed[0], set.value);
  assert.match(fs.readFileSync(app.file('settings.json'), 'utf8'), /\n  "font_scale": 1\.1,\n/);

  const bundle = await page.invoke('i18n_get', { lang: 'EN' });
  assert.equal(bundle.value.lang, 'en');  // the current language, now English
  assert.equal(bundle.value.dict['core.tray.quit'], 'Quit');

  await app.quit();
});

test('settings changed in one run are there in the next', async () => {
  const dataDir = tempDir();
  const env = { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') };
  const first = await startApp({ dataDir, env });
  runs.push(first);
  const page = await first.page();
  const set = await page.invoke('settings_set', {
    patch: { theme: 'light', accent: 'rose', lang: 'en', font_scale: 1.2, app: { demo: { a: 1 } } },
  });
  assert.equal(set.ok, true);
  assert.equal((await first.quit()).code, 0);

  const second = await startApp({ dataDir, env });
  runs.push(second);
  const again = await second.page();
  const got = (await again.invoke('settings_get')).value;
  assert.deepEqual(
    { theme: got.theme, accent: got.accent, lang: got.lang, font_scale: got.font_scale, demo: got.app.demo },
    { theme: 'light', accent: 'rose', lang: 'en', font_scale: 1.2, demo: { a: 1 } });
  await waitFor(() => again.evaluate(`document.documentElement.dataset.theme === 'light' && document.documentElement.lang === 'en'`),
    { what: 'the page drawn with the kept settings' });
  await second.quit();
});
