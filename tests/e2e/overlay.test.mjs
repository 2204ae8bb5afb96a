import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();

// The overlay's X window of this run, found by its title in either language.
function overlayWindow(app) {
  let ids = [];
  try {
    ids = x('xdotool', 'search', '--all', '--pid', String(app.proc.pid), '--name', 'Velisto').split('\n').filter(Boolean);
  } catch { return null; }
  return ids.find((id) => /^(Phụ đề Velisto|Velisto subtitles)$/.test(x('xdotool', 'getwindowname', id))) || null;
}

function geometry(id) {
  const out = x('xdotool', 'getwindowgeometry', '--shell', id);
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

// The window under the pointer at (px, py), as X itself decides (input shapes count).
function windowAt(px, py) {
  x('xdotool', 'mousemove', String(px), String(py));
  const out = x('xdotool', 'getmouselocation', '--shell');
  return Object.fromEntries(out.split('\n').map((l) => l.split('='))).WINDOW;
}

async function showOverlay(app) {
  const main = await app.page();
  const shown = await main.invoke('vl_overlay', { visible: true });
  assert.deepEqual(shown, { ok: true, value: { visible: true, locked: true } });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate(`document.readyState === 'complete' && !!window.bridge`), { what: 'the overlay page' });
  const id = await waitFor(() => overlayWindow(app), { what: 'the overlay window' });
  return { main, ov, id };
}

async function setLocked(main, ov, locked) {
  const r = await main.invoke('vl_overlay', { locked });
  assert.deepEqual(r, { ok: true, value: { visible: true, locked } });
  await waitFor(() => ov.evaluate(`document.body.classList.contains('is-editing') === ${!locked}`), {
    what: `the page to show locked=${locked}`,
  });
}

test('the overlay is a frameless, always-on-top tool window that lets clicks through while locked', async () => {
  const app = await startApp();
  runs.push(app);
  const { main, ov, id } = await showOverlay(app);

  // Off every screen in test mode, at its logical size.
  assert.deepEqual(geometry(id), { x: -32000, y: -32000, w: 960, h: 180 });
  const props = x('xprop', '-id', id);
  assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = .*_NET_WM_WINDOW_TYPE_UTILITY/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  // A utility window, transient for the program's leader: taskbars leave it out.
  assert.match(props, /WM_TRANSIENT_FOR\(WINDOW\): window id # 0x/);
  assert.match(props, /Client accepts input or input focus: False/);
  // Motif hints: flags include decorations, and the decorations are none.
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0/);

  // Bring it on screen to aim the pointer at it.
  x('xdotool', 'windowmove', id, '100', '100');
  await waitFor(() => geometry(id).x === 100, { what: 'the move' });
  await ov.evaluate(`window.__downs = 0; window.addEventListener('mousedown', () => window.__downs++, true)`);

  assert.notEqual(windowAt(580, 190), id, 'a locked overlay is not under the pointer');
  x('xdotool', 'click', '1');
  await sleep(200);
  assert.equal(await ov.evaluate('window.__downs'), 0);

  await setLocked(main, ov, false);
  assert.equal(await ov.evaluate(`document.getElementById('ov-hint').hidden`), false);
  const look = () => ov.evaluate(`(() => { const s = getComputedStyle(document.body);
    return JSON.stringify({ bg: s.backgroundColor, outline: s.outlineStyle + ' ' + s.outlineWidth, cursor: s.cursor }); })()`);
  const editingLook = JSON.stringify({ bg: 'rgba(14, 165, 233, 0.22)', outline: 'dashed 2px', cursor: 'move' });
  await waitFor(async () => (await look()) === editingLook, { what: 'the editing look' });
  assert.equal(windowAt(580, 190), id, 'an unlocked overlay takes the pointer');

  // Press and drag: the window follows the pointer.
  x('xdotool', 'mousedown', '1');
  await waitFor(() => ov.evaluate('window.__downs === 1'), { what: 'the press' });
  await sleep(300);
  for (let i = 1; i <= 5; i++) {
    x('xdotool', 'mousemove', String(580 + i * 20), String(190 + i * 10));
    await sleep(40);
  }
  x('xdotool', 'mouseup', '1');
  await waitFor(() => geometry(id).x === 200 && geometry(id).y === 150, { what: 'the dragged window' });

  // Its bottom-right corner resizes it, and the page never sees that press.
  x('xdotool', 'mousemove', '1157', '327', 'mousedown', '1');
  await sleep(100);
  for (let i = 1; i <= 4; i++) {
    x('xdotool', 'mousemove', String(1157 + i * 10), String(327 + i * 5));
    await sleep(40);
  }
  x('xdotool', 'mouseup', '1');
  await waitFor(() => geometry(id).w === 1000 && geometry(id).h === 200, { what: 'the resized window' });
  assert.deepEqual(geometry(id), { x: 200, y: 150, w: 1000, h: 200 });
  assert.equal(await ov.evaluate('window.__downs'), 1);

  await setLocked(main, ov, true);
  assert.equal(await ov.evaluate(`document.getElementById('ov-hint').hidden`), true);
  assert.notEqual(windowAt(680, 240), id, 'locked again: clicks pass through');

  // Hidden and shown again: the same window, where it was.
  assert.deepEqual(await main.invoke('vl_overlay', { visible: false }), { ok: true, value: { visible: false, locked: true } });
  assert.equal(x('xwininfo', '-id', id).match(/Map State: (\w+)/)[1], 'IsUnMapped');
  assert.deepEqual(await main.invoke('vl_overlay', { visible: true, locked: null }), { ok: true, value: { visible: true, locked: true } });
  assert.equal(overlayWindow(app), id);
  assert.deepEqual(geometry(id), { x: 200, y: 150, w: 1000, h: 200 });

  // Test mode never stores the place.
  await app.quit();
  const settings = JSON.parse(fs.readFileSync(app.file('settings.json'), 'utf8'));
  assert.equal(settings.app.overlayPos, undefined);
});

test('an overlay whose first show is unlocked knows it at once: outlined, with its hint', async () => {
  const app = await startApp();
  runs.push(app);
  const main = await app.page();
  // "Move" as the very first overlay action: the state event goes out before the page listens.
  assert.deepEqual(await main.invoke('vl_overlay', { visible: true, locked: false }),
    { ok: true, value: { visible: true, locked: false } });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate(`document.body.classList.contains('is-editing') &&
    !document.getElementById('ov-hint').hidden`), { what: 'the page in its unlocked look' });
  await app.quit();
});

test('lines, badges, look and clearing sent from the main page appear in the overlay', async () => {
  const app = await startApp();
  runs.push(app);
  const { main, ov } = await showOverlay(app);
  const emit = (name, payload) => main.evaluate(`window.__host__.emit(${JSON.stringify(name)}, ${JSON.stringify(payload)})`);
  const bubbles = () => ov.evaluate(`[...document.querySelectorAll('.ov-bubble')].map((b) => ({
    key: b.dataset.key, hidden: b.hidden, src: b.querySelector('.ov-src').textContent,
    tr: b.querySelector('.ov-tr').textContent }))`);
  const until = (fn, what) => waitFor(async () => { const v = await bubbles(); return fn(v) && v; }, { what });

  await emit('vl-subtitle', { stream: 'them', lineId: 0, source: '', translated: '', final: false });
  let got = await until((v) => v.length === 1, 'the opened line');
  assert.equal(got[0].hidden, true);

  await emit('vl-subtitle', { stream: 'them', lineId: 0, source: ' How are you? ', translated: 'Bạn khỏe không?', final: false });
  got = await until((v) => v[0]?.tr === 'Bạn khỏe không?', 'the first line');
  assert.deepEqual(got, [{ key: 'them:0', hidden: false, src: 'How are you?', tr: 'Bạn khỏe không?' }]);

  await emit('vl-subtitle', { stream: 'me', lineId: 0, source: 'Tôi khỏe', translated: '', final: false });
  got = await until((v) => v.length === 2, 'the me line');
  assert.equal(got[1].key, 'me:0');
  assert.match(got[1].tr, /…$/);
  assert.equal(await ov.evaluate(`document.querySelector('.ov-bubble.is-me .ov-me').textContent.length > 0`), true);

  await emit('vl-subtitle', { stream: 'them', lineId: 1, source: 'x'.repeat(200), translated: 'Ba', final: false });
  got = await until((v) => v.length === 2 && v[1].key === 'them:1', 'the pruned list');
  assert.deepEqual(got.map((b) => b.key), ['me:0', 'them:1']);
  assert.equal(got[1].src, '…' + 'x'.repeat(140));

  await emit('vl-status', { stream: 'them', state: 'error', message: 'timeout' });
  await emit('vl-status', { stream: 'me', state: 'error' });
  const badges = () => ov.evaluate(`[...document.querySelectorAll('.ov-badge')].map((b) => b.textContent)`);
  const b2 = await waitFor(async () => { const b = await badges(); return b.length === 2 && b; }, { what: 'two badges' });
  assert.match(b2[0], /: timeout$/);
  assert.match(b2[1], /: (lỗi|error)$/);

  await emit('vl-setting', { key: 'overlay', value: { fontSize: 40, showSource: false, maxLines: 1 } });
  got = await until((v) => v.length === 1, 'one line left');
  assert.equal(got[0].key, 'them:1');
  const styles = await ov.evaluate(`(() => { const b = document.querySelector('.ov-bubble');
    return { fs: getComputedStyle(b.querySelector('.ov-tr')).fontSize, src: getComputedStyle(b.querySelector('.ov-src')).display }; })()`);
  assert.deepEqual(styles, { fs: '40px', src: 'none' });

  await emit('vl-status', { stream: 'them', state: 'live' });
  await waitFor(async () => (await badges()).length === 1, { what: 'the badge removed' });
  await emit('vl-overlay-clear', null);
  await until((v) => v.length === 0, 'cleared lines');
  assert.equal((await badges()).length, 1, 'clearing keeps the badges');
  await app.quit();
});

test('outside test mode the overlay starts at the bottom centre and comes back where it was locked', async () => {
  const home = tempDir('velisto-home-');
  // A private TMPDIR too: the single-instance socket lives there, and other runs outside test
  // mode must not answer for this one.
  fs.mkdirSync(path.join(home, 'tmp'));
  const env = {
    APP_DATA_DIR: '', HOME: home, TMPDIR: path.join(home, 'tmp'),
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
  };
  const settingsFile = path.join(home, 'data', 'com.zorvan.velisto', 'settings.json');
  const overlayPos = () => JSON.parse(fs.readFileSync(settingsFile, 'utf8')).app.overlayPos;

  let app = await startApp({ env, dataDir: home });
  runs.push(app);
  let { main, ov, id } = await showOverlay(app);
  // 1280 × 800 screen, 960 × 180 window, 80 pixels above the bottom edge.
  assert.deepEqual(geometry(id), { x: 160, y: 540, w: 960, h: 180 });

  await setLocked(main, ov, false);
  x('xdotool', 'windowmove', id, '40', '60');
  await waitFor(() => geometry(id).x === 40, { what: 'the move' });
  await setLocked(main, ov, true);
  assert.deepEqual(overlayPos(), { x: 40, y: 60, w: 960, h: 180 });
  const written = fs.statSync(settingsFile).mtimeMs;
  await sleep(50);
  await setLocked(main, ov, true);
  assert.equal(fs.statSync(settingsFile).mtimeMs, written, 'locking again without a move writes nothing');

  // Moved after the last lock: the exit stores the new place.
  x('xdotool', 'windowmove', id, '48', '64');
  await waitFor(() => geometry(id).x === 48, { what: 'the second move' });
  assert.equal((await app.quit()).code, 0);
  assert.deepEqual(overlayPos(), { x: 48, y: 64, w: 960, h: 180 });

  app = await startApp({ env, dataDir: home });
  runs.push(app);
  ({ id } = await showOverlay(app));
  assert.deepEqual(geometry(id), { x: 48, y: 64, w: 960, h: 180 });
  await app.quit();

  // A place whose centre is on no screen is ignored.
  const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  s.app.overlayPos = { x: 3000, y: 60, w: 960, h: 180 };
  fs.writeFileSync(settingsFile, JSON.stringify(s, null, 2));
  app = await startApp({ env, dataDir: home });
  runs.push(app);
  ({ id } = await showOverlay(app));
  assert.deepEqual(geometry(id), { x: 160, y: 540, w: 960, h: 180 });
  await app.quit();
});
