// The shell on a real X server: global hotkeys pressed with xdotool, a combination held by
// another X client, the tray, closing the main window, a second start and the permission
// decisions of the web views.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

async function start(opts) {
  const app = await startApp(opts);
  runs.push(app);
  return app;
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function statusesOf(page) {
  const r = await page.invoke('hotkeys_list');
  assert.equal(r.ok, true, r.error);
  return r.value.map((row) => row.status);
}

// Whether the program's main window is mapped on the X server (a never-shown view still
// reports itself visible to its page, so the page cannot tell). The tray icon carries the
// same name, so only a window of a window's size counts.
async function visibility(app) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.proc.pid),
      '--name', '^Zorvan Velisto$'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return 'hidden';  // xdotool exits 1 when nothing matches
  }
  for (const id of ids) {
    const geo = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id)
      .split('\n').map((l) => l.split('=')));
    if (Number(geo.WIDTH) > 200) return 'visible';
  }
  return 'hidden';
}

test('a pressed hotkey runs its action once per press, releases and repeats do nothing', async () => {
  const app = await start();
  const page = await app.page();
  await waitFor(async () => (await statusesOf(page)).join() === 'ok,ok,ok', { what: 'hotkeys registered' });
  await page.evaluate(`window.__toggles = 0;
    window.__host__.listen('vl-hotkey-toggle', (p) => { if (p === null) window.__toggles++; })`);

  xdotool('key', 'ctrl+alt+t');
  await waitFor(() => page.evaluate('window.__toggles === 1'), { what: 'the toggle event' });
  // Two quick presses are two toggles.
  xdotool('key', '--delay', '30', 'ctrl+alt+t', 'ctrl+alt+t');
  await waitFor(() => page.evaluate('window.__toggles === 3'), { what: 'two more toggles' });
  // A held key (auto-repeat) counts once.
  xdotool('keydown', 'ctrl+alt+t');
  await sleep(1200);
  xdotool('keyup', 'ctrl+alt+t');
  await waitFor(() => page.evaluate('window.__toggles === 4'), { what: 'the held press' });
  await sleep(300);
  assert.equal(await page.evaluate('window.__toggles'), 4);

  // "hide" twice shows and hides the overlay; "lock" flips the lock and shows it.
  await page.evaluate(`window.__ov = [];
    window.__host__.listen('vl-overlay-state', (p) => window.__ov.push(p))`);
  xdotool('key', '--delay', '30', 'ctrl+alt+h', 'ctrl+alt+h', 'ctrl+alt+o');
  // The overlay page asks for the state when it loads, which repeats the current one.
  const changes = (list) => list.map((s) => [s.visible, s.locked])
    .filter((s, i, all) => i === 0 || s.join() !== all[i - 1].join());
  const states = await waitFor(async () => {
    const s = changes(await page.evaluate('window.__ov'));
    return s.length >= 3 && s;
  }, { what: 'three overlay states' }).finally(() => app.quit());
  assert.deepEqual(states.slice(0, 3), [[true, true], [false, true], [true, false]]);
});

test('a hotkey held down while the combinations are registered anew counts once', async () => {
  const app = await start();
  const page = await app.page();
  await waitFor(async () => (await statusesOf(page)).join() === 'ok,ok,ok', { what: 'hotkeys registered' });
  await page.evaluate(`window.__toggles = 0;
    window.__host__.listen('vl-hotkey-toggle', () => window.__toggles++)`);
  xdotool('keydown', 'ctrl+alt+t');
  await sleep(900);  // past the auto-repeat delay
  assert.deepEqual(await page.invoke('hotkeys_retry'), { ok: true, value: null });
  await sleep(900);
  xdotool('keyup', 'ctrl+alt+t');
  await sleep(300);
  assert.equal(await page.evaluate('window.__toggles'), 1);
  // The next press after it came up counts again.
  xdotool('key', 'ctrl+alt+t');
  await waitFor(() => page.evaluate('window.__toggles === 2'), { what: 'the next press' });
  await app.quit();
});

test('a combination held by another X client is "taken" until a retry after it lets go', async () => {
  // The other client is a second run of the program, which grabs the same defaults first.
  const holder = await start();
  const holderPage = await holder.page();
  await waitFor(async () => (await statusesOf(holderPage)).join() === 'ok,ok,ok', { what: 'the holder\'s grabs' });

  const app = await start();
  const page = await app.page();
  await waitFor(async () => (await statusesOf(page)).join() === 'taken,taken,taken', { what: 'taken statuses' });
  assert.match(app.log(), /\[INFO\] phim tat: khong dang ky duoc Ctrl\+Alt\+KeyT: .+/);

  await page.evaluate(`window.__lists = [];
    window.__host__.listen('hotkeys-changed', (l) => window.__lists.push(l))`);
  await holder.quit();
  const retry = await page.invoke('hotkeys_retry');
  assert.deepEqual(retry, { ok: true, value: null });
  const lists = await page.evaluate('window.__lists');
  assert.deepEqual(lists.at(-1), [
    { id: 'toggle', accel: 'Ctrl+Alt+KeyT', status: 'ok' },
    { id: 'lock', accel: 'Ctrl+Alt+KeyO', status: 'ok' },
    { id: 'hide', accel: 'Ctrl+Alt+KeyH', status: 'ok' },
  ]);
  await app.quit();
});

test('hotkey_set changes a combination, which is registered at once', async () => {
  const app = await start();
  const page = await app.page();
  await waitFor(async () => (await statusesOf(page)).join() === 'ok,ok,ok', { what: 'hotkeys registered' });
  const bad = await page.invoke('hotkey_set', { id: 'Toggle', accel: 'F9' });
  assert.equal(bad.ok, false);
  assert.equal(bad.error, 'Tổ hợp phím không hợp lệ');
  assert.deepEqual(await page.invoke('hotkey_set', { id: 'toggle', accel: ' Ctrl+Shift+Digit5 ' }), { ok: true, value: null });
  await page.evaluate(`window.__toggles = 0;
    window.__host__.listen('vl-hotkey-toggle', () => window.__toggles++)`);
  await waitFor(async () => {
    const r = await page.invoke('hotkeys_list');
    return r.value[0].accel === 'Ctrl+Shift+Digit5' && r.value[0].status === 'ok';
  }, { what: 'the new combination' });
  xdotool('key', 'ctrl+shift+5');
  await waitFor(() => page.evaluate('window.__toggles === 1'), { what: 'the new combination pressed' });
  xdotool('key', 'ctrl+alt+t');  // the old one is let go
  await sleep(400);
  assert.equal(await page.evaluate('window.__toggles'), 1);
  await app.quit();
});

test('the tray: its menu item "settings" shows the main window on the settings section', { skip: !process.env.VELISTO_TRAYER && 'no tray host (trayer) in this run' }, async () => {
  const app = await start();
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'setup' });
  assert.doesNotMatch(app.log(), /khay he thong: chua co/);
  // ui_ready shows the window once the page fills it (at most about 1.5 s later): hide it
  // only after that, so that only the tray can bring it back.
  await waitFor(() => app.log().includes('giao dien: ui_ready'), { what: 'ui_ready' });
  await sleep(2000);
  await page.evaluate(`window.__nav = [];
    window.__host__.listen('nav', (p) => window.__nav.push(p))`);
  await page.invoke('win_action', { action: 'hide' });
  await waitFor(async () => (await visibility(app)) === 'hidden', { what: 'the hidden main window' });

  // The icon sits inside trayer's window; a right click opens the menu, then the keyboard
  // picks its second entry.
  const trayer = xdotool('search', '--onlyvisible', '--class', 'trayer').split('\n')[0];
  const geo = Object.fromEntries(xdotool('getwindowgeometry', '--shell', trayer)
    .split('\n').map((l) => l.split('=')));
  xdotool('mousemove', String(Number(geo.X) + 10), String(Number(geo.Y) + Math.floor(Number(geo.HEIGHT) / 2)));
  xdotool('click', '3');
  await sleep(500);
  // The right click only opens the menu.
  assert.equal(await visibility(app), 'hidden');
  xdotool('key', '--delay', '80', 'Down', 'Down', 'Return');
  await waitFor(async () => (await page.evaluate('window.__nav')).includes('settings'), { what: 'the nav event' });
  await waitFor(async () => (await visibility(app)) === 'visible', { what: 'the main window shown' });
  const { code, signal } = await app.quit();
  assert.equal(signal, null);
  assert.equal(code, 0);
});

test('without a tray host start-up still succeeds', { skip: !!process.env.VELISTO_TRAYER && 'a tray host runs' }, async () => {
  const app = await start();
  await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'setup' });
  assert.match(app.log(), /\[INFO\] khay he thong: chua co, bieu tuong chua hien/);
  await app.quit();
});

test('closing the main window hides it with close_to_tray on, and exits with it off', async () => {
  const app = await start();
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'setup' });
  const on = await page.invoke('settings_set', { patch: { close_to_tray: true } });
  assert.equal(on.ok, true, on.error);
  await page.invoke('win_action', { action: 'close' });
  await waitFor(async () => (await visibility(app)) === 'hidden', { what: 'the window hidden' });
  assert.equal(app.proc.exitCode, null);

  await page.invoke('settings_set', { patch: { close_to_tray: false } });
  page.invoke('win_action', { action: 'close' }).catch(() => {});
  const { code, signal } = await app.waitExit();
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.match(app.log(), /\[INFO\] da tat het\n$/);
});

test('started with --from-pandex, closing the main window exits even with close_to_tray on', async () => {
  const app = await start({ args: ['--from-pandex'] });
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'setup' });
  const on = await page.invoke('settings_set', { patch: { close_to_tray: true } });
  assert.equal(on.ok, true, on.error);
  page.invoke('win_action', { action: 'close' }).catch(() => {});
  const { code, signal } = await app.waitExit();
  assert.equal(signal, null);
  assert.equal(code, 0);
});

test('a second start outside test mode brings the running main window forward and ends', async () => {
  const home = tempDir('velisto-home-');
  const env = {
    APP_DATA_DIR: '',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  const dataDir = path.join(home, 'data', 'com.zorvan.velisto');
  const first = await start({ args: ['--hidden'], env, dataDir });
  const page = await first.page();
  await waitFor(() => first.log().includes('setup: xong'), { what: 'setup', timeout: 20000 });
  await sleep(4500);  // past the fallback that a hidden start skips
  assert.equal(await visibility(first), 'hidden');

  const second = await start({ env, dataDir });
  const { code } = await second.waitExit({ timeout: 15000 });
  assert.equal(code, 0);
  await waitFor(async () => (await visibility(first)) === 'visible', { what: 'the first window shown' });
  // The second start never got as far as the log.
  assert.equal(first.log().split('\n').filter((l) => l.includes('khoi dong Zorvan')).length, 1);
  await first.quit();
  fs.rmSync(home, { recursive: true, force: true });
});

// A window is shown once its page fills it: the content check sees a hidden window's page
// and never waits out its limit, for the main window and for a window opened later.
test('outside test mode the main and practice windows show without waiting out the content check', async () => {
  const home = tempDir('velisto-home-');
  const env = {
    APP_DATA_DIR: '',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  const app = await start({ env, dataDir: path.join(home, 'data', 'com.zorvan.velisto') });
  const page = await app.page();
  await waitFor(async () => (await visibility(app)) === 'visible', { what: 'the main window shown' });
  assert.match(app.log(), /giao dien: ui_ready \(hien cua so\)/);
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'practice' }), { ok: true, value: null });
  await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  await sleep(2000);  // past the check's limit
  assert.doesNotMatch(app.log(), /noi dung chua khop/);
  await app.quit();
  fs.rmSync(home, { recursive: true, force: true });
});

test('the microphone is allowed and the camera refused, each logged with its kind', async () => {
  const app = await start();
  const page = await app.page();
  const mic = await page.evaluate(`navigator.mediaDevices.getUserMedia({ audio: true })
    .then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)`);
  assert.equal(mic, 'granted');
  const cam = await page.evaluate(`navigator.mediaDevices.getUserMedia({ video: true })
    .then(() => 'granted', (e) => e.name)`);
  assert.equal(cam, 'NotAllowedError');
  const log = app.log();
  assert.match(log, /\[INFO\] velisto perm \(main\): quyen 1 -> cho\n/);
  assert.match(log, /\[INFO\] velisto perm \(main\): quyen 2 -> tu choi\n/);

  // The practice window answers the same way.
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'practice' }), { ok: true, value: null });
  const practice = await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  const cam2 = await practice.evaluate(`navigator.mediaDevices.getUserMedia({ video: true })
    .then(() => 'granted', (e) => e.name)`);
  assert.equal(cam2, 'NotAllowedError');
  await waitFor(() => /velisto perm \(vl_practice\): quyen 2 -> tu choi/.test(app.log()), { what: 'the practice line' });
  // A second open only brings it forward; other names are refused.
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'practice' }), { ok: true, value: null });
  assert.equal((await app.targets()).filter((t) => /practice\.html/.test(t.url)).length, 1);
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'stats' }), { ok: false, error: 'which' });
  await app.quit();
});
