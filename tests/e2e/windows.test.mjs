// The program's windows as a desktop user meets them, run on a bare X server and under a
// window manager (scripts/test.sh runs this file both ways): clicks through the locked
// overlay, dragging without the window sticking to the pointer, resizing frameless windows by
// their edges and maximising from the title strip.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { repoRoot, sleep, startApp, tempDir, waitFor } from './harness.mjs';
import { geometry, mapped, screenShot, topLevel, windowAt, windowsOf, wm, x } from './x11.mjs';

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build-e2e-shots');
const shot = (name) => path.join(shots, `${name}-${wm || 'bare'}.png`);

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const MAIN = /^Zorvan Velisto$/;
const OVERLAY = /^(Phụ đề Velisto|Velisto subtitles)$/;

// The main window on screen at (0, 0), its page counting the presses it sees.
async function mainOnScreen(app) {
  const page = await app.page();
  await waitFor(() => app.log().includes('giao dien: ui_ready'), { what: 'ui_ready' });
  const id = await waitFor(() => windowsOf(app, MAIN).find((w) => geometry(w).w > 200 && mapped(w)),
    { what: 'the mapped main window' });
  x('xdotool', 'windowmove', id, '0', '0');
  await waitFor(() => { const g = geometry(id); return g.x === 0 && g.y === 0; }, { what: 'the main window at 0,0' });
  await page.evaluate(`window.__downs = [];
    window.addEventListener('mousedown', (e) => window.__downs.push([e.screenX, e.screenY]), true)`);
  return { page, id };
}

// The colours in the first picture a run's window shows, read the moment it is mapped by the
// start-up bench's X watcher (null when the benchmarks are not built).
// With `next`, of the next window to appear, as { known, colours }: `known` settles once the
// watcher knows the windows already shown.
function firstPicture(app, next = false) {
  const watcher = path.join(repoRoot, 'build', 'bench', 'x_watch');
  if (!fs.existsSync(watcher)) return next ? { known: Promise.resolve(), colours: Promise.resolve(null) } : Promise.resolve(null);
  const args = ['--timeout', '30', '--pid', String(app.proc.pid), '--first-picture'];
  const w = spawn(watcher, next ? [...args, '--new'] : args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  let ready;
  const known = new Promise((resolve) => { ready = resolve; });
  w.stdout.on('data', (d) => {
    out += d;
    if (out.startsWith('ready\n')) ready();
  });
  const colours = new Promise((resolve) => w.on('exit', () => {
    ready();
    const v = out.replace(/^ready\n/, '').trim();
    resolve(v ? Number(v) : -1);
  }));
  return next ? { known, colours } : colours;
}

// Moves the pointer in small steps with the first button held.
async function dragBy(fromX, fromY, dx, dy, steps = 5) {
  x('xdotool', 'mousemove', String(fromX), String(fromY), 'mousedown', '1');
  await sleep(150);
  for (let i = 1; i <= steps; i++) {
    x('xdotool', 'mousemove', String(fromX + Math.round((dx * i) / steps)), String(fromY + Math.round((dy * i) / steps)));
    await sleep(40);
  }
  x('xdotool', 'mouseup', '1');
}

// A quick click, then the pointer goes elsewhere: the window must not follow it.
async function assertStaysAfterClick(id, px, py) {
  const before = geometry(id);
  x('xdotool', 'mousemove', String(px), String(py), 'click', '1');
  await sleep(300);
  x('xdotool', 'mousemove', String(px + 150), String(py + 90));
  await sleep(500);
  assert.deepEqual(geometry(id), before, 'the window stays where it was after a quick click');
}

test('the locked overlay lets real clicks through to the window below, also when shown again', async () => {
  const app = await startApp();
  runs.push(app);
  const { page: main, id: mainId } = await mainOnScreen(app);
  assert.deepEqual(await main.invoke('vl_overlay', { visible: true }), { ok: true, value: { visible: true, locked: true } });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate(`document.readyState === 'complete' && !!window.bridge`), { what: 'the overlay page' });
  const id = await waitFor(() => windowsOf(app, OVERLAY)[0], { what: 'the overlay window' });
  await ov.evaluate(`window.__downs = 0; window.addEventListener('mousedown', () => window.__downs++, true)`);
  const clickThrough = async (px, py) => {
    await main.evaluate('window.__downs = []');
    assert.equal(windowAt(px, py), topLevel(mainId), 'the main window is under the pointer');
    x('xdotool', 'click', '1');
    await waitFor(async () => (await main.evaluate('window.__downs')).length === 1, { what: 'the press in the main window' });
    assert.deepEqual(await main.evaluate('window.__downs'), [[px, py]]);
    assert.equal(await ov.evaluate('window.__downs'), 0);
  };

  x('xdotool', 'windowmove', id, '60', '300');
  await waitFor(() => geometry(id).x === 60 && geometry(id).y === 300, { what: 'the overlay moved' });
  await ov.evaluate(`window.__host__.emit('vl-subtitle', { stream: 'them', lineId: 0,
    source: 'Can you hear me now?', translated: 'Bây giờ bạn nghe tôi rõ không?', final: true })`);
  await clickThrough(540, 390);
  screenShot(shot('overlay-locked'));

  // Hidden and shown again, the window manager frames it anew.
  await main.invoke('vl_overlay', { visible: false });
  await waitFor(() => !mapped(id), { what: 'the overlay hidden' });
  await main.invoke('vl_overlay', { visible: true });
  await waitFor(() => mapped(id), { what: 'the overlay shown again' });
  await sleep(300);
  await clickThrough(300, 420);

  // Unlocked it takes the pointer; locked again it gives it back.
  await main.invoke('vl_overlay', { locked: false });
  await waitFor(() => ov.evaluate(`document.body.classList.contains('is-editing')`), { what: 'the editing look' });
  assert.equal(windowAt(540, 390), topLevel(id));
  screenShot(shot('overlay-unlocked'));
  await main.invoke('vl_overlay', { locked: true });
  await waitFor(() => ov.evaluate(`!document.body.classList.contains('is-editing')`), { what: 'the locked look' });
  await clickThrough(540, 390);
  await app.quit();
});

test('the unlocked overlay follows a drag and stays put after a quick click', async () => {
  const app = await startApp();
  runs.push(app);
  const { page: main } = await mainOnScreen(app);
  await main.invoke('vl_overlay', { visible: true });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate(`document.readyState === 'complete' && !!window.bridge`), { what: 'the overlay page' });
  const id = await waitFor(() => windowsOf(app, OVERLAY)[0], { what: 'the overlay window' });
  await main.invoke('vl_overlay', { locked: false });
  await waitFor(() => ov.evaluate(`document.body.classList.contains('is-editing')`), { what: 'the editing look' });
  x('xdotool', 'windowmove', id, '100', '100');
  await waitFor(() => geometry(id).x === 100, { what: 'the overlay moved' });
  await ov.evaluate(`window.__downs = 0; window.addEventListener('mousedown', () => window.__downs++, true)`);

  await assertStaysAfterClick(id, 580, 190);
  assert.equal(await ov.evaluate('window.__downs'), 1, 'the page saw the quick click');
  await dragBy(580, 190, 100, 50);
  await waitFor(() => geometry(id).x === 200 && geometry(id).y === 150, { what: 'the dragged overlay' });
  x('xdotool', 'mousemove', '900', '600');
  await sleep(400);
  assert.deepEqual([geometry(id).x, geometry(id).y], [200, 150], 'released: it no longer follows');

  // Its edges resize it, and a quick click on an edge changes nothing.
  await dragBy(200 + 960 - 2, 150 + 180 - 2, 40, 20, 4);
  await waitFor(() => geometry(id).w === 1000 && geometry(id).h === 200, { what: 'the resized overlay' });
  await assertStaysAfterClick(id, 200 + 1000 - 2, 150 + 100);
  await app.quit();
});

test('the frameless main window resizes by its edges and maximises from its title strip', async () => {
  const app = await startApp();
  runs.push(app);
  const { page, id } = await mainOnScreen(app);
  const start = geometry(id);
  const strip = await page.evaluate(`(() => { const r = document.querySelector('[data-drag]').getBoundingClientRect();
    return { x: Math.round(r.left + 30), y: Math.round(r.top + r.height / 2) }; })()`);

  // Bottom-right corner, then the left edge (which moves the window too).
  await dragBy(start.w - 2, start.h - 2, -80, -50, 4);
  await waitFor(() => geometry(id).w === start.w - 80 && geometry(id).h === start.h - 50, { what: 'the corner resize' });
  await dragBy(2, 300, 40, 0, 4);
  await waitFor(() => geometry(id).x === 40 && geometry(id).w === start.w - 120, { what: 'the left-edge resize' });
  assert.deepEqual(await page.evaluate('window.__downs'), [], 'the page never saw the edge presses');
  // Not below its minimum size.
  await dragBy(40 + start.w - 122, 200, -900, 0, 6);
  await waitFor(() => geometry(id).w === 760, { what: `the minimum width (${JSON.stringify(geometry(id))})` });
  const normal = geometry(id);

  // A quick click on the title strip moves nothing; a drag on it moves the window.
  await assertStaysAfterClick(id, normal.x + strip.x, strip.y);
  await dragBy(normal.x + strip.x, strip.y, 60, 40);
  await waitFor(() => geometry(id).x === normal.x + 60 && geometry(id).y === 40, { what: 'the moved window' });
  const moved = geometry(id);

  // Double click: maximised to the work area; again: back where it was.
  x('xdotool', 'mousemove', String(moved.x + strip.x), String(moved.y + strip.y), 'click', '--repeat', '2', '--delay', '60', '1');
  await waitFor(() => { const g = geometry(id); return g.x === 0 && g.y === 0 && g.w === 1280 && g.h === 800; }, { what: 'the maximised window' });
  screenShot(shot('main-maximised'));
  // Maximised, its edges do not resize it.
  await dragBy(1278, 400, -100, 0, 3);
  await sleep(300);
  assert.equal(geometry(id).w, 1280);
  x('xdotool', 'mousemove', String(strip.x), String(strip.y), 'click', '--repeat', '2', '--delay', '60', '1');
  await waitFor(() => { const g = geometry(id); return g.w === moved.w && g.h === moved.h; }, { what: 'the restored size' });
  assert.deepEqual(geometry(id), moved);
  screenShot(shot('main-restored'));
  await app.quit();
});

test('the overlay\'s size shows what its look asks for: two sentences by default, four lines when asked', async () => {
  const app = await startApp();
  runs.push(app);
  const { page: main } = await mainOnScreen(app);
  await main.invoke('vl_overlay', { visible: true });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate(`document.readyState === 'complete' && !!window.bridge`), { what: 'the overlay page' });
  const id = await waitFor(() => windowsOf(app, OVERLAY)[0], { what: 'the overlay window' });
  x('xdotool', 'windowmove', id, '100', '200');
  await waitFor(() => geometry(id).y === 200, { what: 'the overlay on screen' });
  assert.deepEqual([geometry(id).w, geometry(id).h], [960, 180]);
  const emit = (p) => main.evaluate(`window.__host__.emit('vl-subtitle', ${JSON.stringify(p)})`);
  const shown = () => ov.evaluate(`(() => { const view = document.getElementById('ov-view');
    return { clipped: view.classList.contains('is-clipped'), bubbles: document.querySelectorAll('.ov-bubble').length,
      fits: document.getElementById('ov-lines').offsetHeight <= view.clientHeight }; })()`);

  // Two ordinary sentences, the first over two lines, with their source lines: nothing is cut.
  await emit({ stream: 'them', lineId: 0, final: true,
    source: 'I think we should move the meeting to Thursday afternoon, because half of the team is travelling on Wednesday.',
    translated: 'Tôi nghĩ chúng ta nên dời cuộc họp sang chiều thứ Năm, vì một nửa nhóm đi công tác vào thứ Tư.' });
  await emit({ stream: 'them', lineId: 1, final: false,
    source: 'Does that work for everyone on the team?', translated: 'Như vậy có tiện cho mọi người trong nhóm không?' });
  await waitFor(async () => (await shown()).bubbles === 2, { what: 'two bubbles' });
  await sleep(300);
  assert.deepEqual(await shown(), { clipped: false, bubbles: 2, fits: true });

  // Four lines: the window grows upwards, its bottom edge where it was.
  const bottom = geometry(id).y + geometry(id).h;
  assert.deepEqual(await main.invoke('vl_setting_set', { key: 'overlay', value: { fontSize: 26, showSource: true, maxLines: 4 } }),
    { ok: true, value: null });
  await waitFor(() => geometry(id).h > 300, { what: 'the taller overlay' });
  assert.equal(geometry(id).y + geometry(id).h, bottom);
  assert.equal(geometry(id).w, 960);
  await emit({ stream: 'me', lineId: 0, source: 'Được, thứ Năm được.', translated: 'Sure, Thursday works.', final: true });
  await emit({ stream: 'them', lineId: 2, source: 'Great, I will send the invite.', translated: 'Tuyệt, tôi sẽ gửi lời mời.', final: true });
  await waitFor(async () => (await shown()).bubbles === 4, { what: 'four bubbles' });
  await sleep(300);
  assert.deepEqual(await shown(), { clipped: false, bubbles: 4, fits: true });
  screenShot(shot('overlay-four-lines'));

  // Back to the default look: back to 180, the bottom edge still in place.
  await main.invoke('vl_setting_set', { key: 'overlay', value: { fontSize: 26, showSource: true, maxLines: 2 } });
  await waitFor(() => geometry(id).h === 180, { what: 'the default height again' });
  assert.equal(geometry(id).y + geometry(id).h, bottom);
  await app.quit();
});

// Outside test mode the windows wait for their page to fill them; a window manager's frame must
// not make that wait run out.
test('the main and practice windows are shown as soon as their pages fill them', async () => {
  const home = tempDir('velisto-home-');
  fs.mkdirSync(path.join(home, 'tmp'));
  const env = {
    APP_DATA_DIR: '', HOME: home, TMPDIR: path.join(home, 'tmp'),
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  const app = await startApp({ env, dataDir: path.join(home, 'data', 'com.zorvan.velisto') });
  runs.push(app);
  const first = firstPicture(app);
  const page = await app.page();
  await waitFor(() => windowsOf(app, MAIN).some((w) => geometry(w).w > 200 && mapped(w)), { what: 'the main window shown' });
  screenShot(shot('main-at-show'));
  // Its first picture on screen is its page, not an empty frame waiting for the first drawing.
  const colours = await first;
  if (colours !== null) assert.ok(colours >= 8, `the main window appeared with ${colours} colours`);
  assert.match(app.log(), /giao dien: ui_ready \(hien cua so\)/);
  const practiceFirst = firstPicture(app, true);
  await practiceFirst.known;
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'practice' }), { ok: true, value: null });
  await waitFor(() => windowsOf(app, /^(Luyện tập|Practice)/).some(mapped), { what: 'the practice window shown' });
  screenShot(shot('practice-at-show'));
  const practiceColours = await practiceFirst.colours;
  // Its page is mostly flat panels: a few colours already tell it from an empty frame (one or two).
  if (practiceColours !== null) assert.ok(practiceColours >= 4, `the practice window appeared with ${practiceColours} colours`);
  await sleep(2000);  // past the content check's limit
  screenShot(shot('main-and-practice'));
  assert.doesNotMatch(app.log(), /noi dung chua khop/);
  await app.quit();
  fs.rmSync(home, { recursive: true, force: true });
});
