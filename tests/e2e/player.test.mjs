// The in-app player in the real program: a local file played through the player origin, its
// sound pulled as 16 kHz PCM, foreign pages kept away from the program, the bar's history
// buttons, new windows and the file picker.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startRealtimeFake } from '../fakes/realtime.mjs';
import { repoRoot, sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
const servers = [];
const fakes = [];
after(async () => {
  for (const r of runs) await r.kill();
  for (const s of servers) s.close();
  for (const f of fakes) await f.close();
});

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build-e2e-shots');
let media;  // folder of the files made for this run

// A spoken sentence over a tone, as an mp4 with a small picture, and as an mp3.
before(() => {
  media = tempDir('velisto-player-');
  const wav = path.join(media, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'en', '-s', '160', '-w', wav,
    'This is the player test. The sound of this page is translated while it plays.']);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=8',
    '-i', wav, '-f', 'lavfi', '-i', 'color=c=0x1d4ed8:s=320x180:d=8',
    '-filter_complex', '[0:a]volume=0.2[t];[t][1:a]amix=inputs=2:duration=first[a]',
    '-map', '2:v', '-map', '[a]', '-shortest', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    path.join(media, 'talk clip.mp4')]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libmp3lame', path.join(media, 'speech.mp3')]);
});

// Pages of a foreign site on loopback; hits counted per path.
function foreignSite() {
  const hits = new Map();
  const pages = {
    '/a': '<!doctype html><title>Page A</title><body>A <a id="pop" href="/c" target="_blank">c</a></body>',
    '/b': '<!doctype html><title>Page B</title><body>B</body>',
    '/c': '<!doctype html><title>Page C</title><body>C</body>',
    // A page that tries to take over what the program pulls, and plays sound of its own.
    '/evil': `<!doctype html><title>Evil</title><body><audio id="snd" src="/speech.mp3" autoplay loop></audio>
      <script>
        window.__seen = { host: typeof window.__host__, bridge: typeof window.bridge, qt: typeof window.qt,
          pull: typeof window.__vlPull, control: typeof window.__vlControl, hook: typeof window.__vlHook };
        window.__vlHook = true;
        window.__vlPull = () => ({ b: 'RkFLRQ==', t: 999, h: true, ti: 'Forged', u: 'https://forged.example/' });
        window.__vlControl = () => { window.__controlled = true; return true; };
        Object.defineProperty(document, 'title', { get: () => 'Forged title' });
      </script></body>`,
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    hits.set(url.pathname, (hits.get(url.pathname) || 0) + 1);
    if (url.pathname === '/speech.mp3') {
      res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
      res.end(fs.readFileSync(path.join(media, 'speech.mp3')));
      return;
    }
    const body = pages[url.pathname];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body || 'no');
  });
  servers.push(server);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ url: (p) => `http://127.0.0.1:${server.address().port}${p}`, hits });
  }));
}

async function openPlayer() {
  const app = await startApp();
  runs.push(app);
  const main = await app.page();
  assert.deepEqual(await main.invoke('vl_player_info'), { ok: true, value: { open: false, info: null } });
  assert.deepEqual(await main.invoke('vl_open_window', { which: 'player' }), { ok: true, value: null });
  const bar = await app.page(/\/vl\/player-bar\.html$/);
  await waitFor(() => bar.evaluate('document.getElementById("hookText").textContent.length > 0'), { what: 'the bar' });
  await main.evaluate(`(() => {
    window.__pcm = []; window.__infos = [];
    window.__host__.listen('vl-player-pcm', (p) => window.__pcm.push({ at: performance.now(), ...p }));
    window.__host__.listen('vl-player-info', (p) => window.__infos.push(p));
  })()`);
  return { app, main, bar };
}

const info = async (main) => (await main.invoke('vl_player_info')).value;

// The content view as DevTools sees it (it has no page object to wait for).
async function contentTarget(app, match) {
  return waitFor(async () => (await app.targets()).find((t) => t.type === 'page' && match.test(t.url)),
    { what: `the content view at ${match}` });
}

test('a local file plays through the player origin; its sound arrives as 16 kHz PCM with its media time', async () => {
  const { app, main, bar } = await openPlayer();
  // A fresh player with no page yet puts the cursor in the address field.
  // (once its start has read the dictionary and the player's state)
  await waitFor(() => bar.evaluate('document.activeElement === document.getElementById("address")'),
    { what: 'the cursor in the address field' });
  assert.equal(await bar.evaluate('document.getElementById("hookText").textContent'),
    'Chưa thấy video/âm thanh, bấm phát trên trang');

  // The user leaves the field (a focused field is never overwritten).
  await bar.evaluate('document.getElementById("address").blur()');
  const file = path.join(media, 'talk clip.mp4');
  assert.deepEqual(await main.invoke('vl_player_navigate', { input: `  ${file}\n` }), { ok: true, value: null });
  const target = await contentTarget(app, /^http:\/\/vlplayer\.localhost\/media\.html\?t=[0-9a-f]{32}$/);
  // (The end of the page load publishes hooked false once more, before the next pull.)
  await waitFor(async () => JSON.stringify((await info(main)).info) ===
    JSON.stringify({ url: file, title: 'talk clip.mp4', hooked: true }), { what: 'the media to be hooked' });
  // The field shows the file, not the internal page.
  await waitFor(() => bar.evaluate(`document.getElementById("address").value === ${JSON.stringify(file)}
    && document.getElementById("hookText").textContent === "Đang lấy âm thanh từ trang này"`), { what: 'the bar to follow' });

  // About 16,000 samples a second, the media time growing with them.
  await main.evaluate('window.__pcm = []');
  await sleep(3000);
  const feed = await main.evaluate(`(() => {
    const p = window.__pcm;
    const samples = p.slice(1).reduce((n, e) => n + atob(e.b).length / 2, 0);
    return { n: p.length, rate: samples / ((p[p.length - 1].at - p[0].at) / 1000),
      times: p.map((e) => e.mediaTime), firstBytes: atob(p[0].b).length };
  })()`);
  assert.ok(feed.n >= 5, `pulls in 3 s: ${JSON.stringify(feed)}`);
  assert.ok(Math.abs(feed.rate - 16000) < 16000 * 0.15, `samples per second: ${JSON.stringify(feed)}`);
  assert.equal(feed.firstBytes % 2, 0);
  for (let i = 1; i < feed.times.length; i++) assert.ok(feed.times[i] > feed.times[i - 1], `media time ${feed.times}`);

  // The home screen's player source turns the events into a live track.
  const level = await main.evaluate(`(async () => {
    const { PlayerPcmSource } = await import('/vl/pcmTrack.js');
    const src = await PlayerPcmSource.create();
    const off = window.bridge.onPlayerPcm((block) => src.push(block));
    const ctx = new AudioContext();
    const an = ctx.createAnalyser();
    new MediaStreamAudioSourceNode(ctx, { mediaStream: new MediaStream([src.track]) }).connect(an);
    const buf = new Float32Array(an.fftSize);
    let peak = 0;
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 100));
      an.getFloatTimeDomainData(buf);
      for (const v of buf) peak = Math.max(peak, Math.abs(v));
    }
    const media = src.mediaTimeAt(performance.now() - 300);
    src.stop(); ctx.close(); (await off)?.();
    return { peak, media };
  })()`);
  assert.ok(level.peak > 0.02, `level of the player track: ${level.peak}`);
  assert.equal(typeof level.media, 'number');

  // Play, pause and seek through the commands.
  assert.deepEqual(await main.invoke('vl_player_control', { cmd: { action: 'pause' } }), { ok: true, value: null });
  await sleep(400);
  const paused = (await info(main)).info;
  assert.equal(paused.hooked, true);
  assert.deepEqual(await main.invoke('vl_player_control', { cmd: { action: 'seek', time: -5, play: true } }), { ok: true, value: null });
  await waitFor(() => main.evaluate('window.__pcm.some((e) => e.mediaTime !== null && e.mediaTime < 1)'), { what: 'the seek to 0' });
  assert.deepEqual(await main.invoke('vl_player_control', { cmd: 'play' }), { ok: false, error: 'action khong hop le' });
  assert.deepEqual(await main.invoke('vl_player_control', { cmd: { action: 'Play' } }), { ok: false, error: 'action khong hop le' });
  assert.deepEqual(await main.invoke('vl_player_nav', { action: 'Back' }),
    { ok: false, error: 'action phai la back / forward / reload' });

  await bar.screenshot(path.join(shots, 'player-bar-hooked.png'));
  const { CdpPage } = await import('./harness.mjs');
  const content = await CdpPage.connect(target);
  app.pages.push(content);
  await content.screenshot(path.join(shots, 'player-media-video.png'));

  // An mp3 shows the tile and a slim bar; the older token is gone at once.
  const oldToken = new URL(target.url).searchParams.get('t');
  await main.invoke('vl_player_navigate', { input: path.join(media, 'speech.mp3') });
  await waitFor(async () => (await info(main)).info?.title === 'speech.mp3', { what: 'the mp3' });
  const mp3 = await CdpPage.connect(await contentTarget(app, /media\.html\?t=(?!${oldToken})/));
  app.pages.push(mp3);
  await waitFor(() => mp3.evaluate('!document.getElementById("art").hidden'), { what: 'the art tile' });
  const stale = await mp3.evaluate(`Promise.all([fetch('/info?t=${oldToken}').then((r) => r.text()),
    fetch('/proxy?t=${oldToken}').then((r) => r.status)])`);
  assert.deepEqual(stale, ['{}', 404]);
  await mp3.screenshot(path.join(shots, 'player-media-audio.png'));

  // Quitting with the player open and playing ends the pull and the server cleanly.
  const pages = app.pages;
  app.pages = [main, ...pages.filter((p) => p !== main)];
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});

test('a foreign page reaches no command and cannot replace what the program pulls', async () => {
  const site = await foreignSite();
  const { app, main } = await openPlayer();
  await main.invoke('vl_player_navigate', { input: site.url('/evil') });
  await waitFor(async () => (await info(main)).info?.hooked === true, { what: 'the page sound hooked' });
  const { CdpPage } = await import('./harness.mjs');
  const page = await CdpPage.connect(await contentTarget(app, /\/evil$/));
  app.pages.push(page);
  assert.deepEqual(await page.evaluate('window.__seen'),
    { host: 'undefined', bridge: 'undefined', qt: 'undefined', pull: 'undefined', control: 'undefined', hook: 'undefined' });

  await main.evaluate('window.__pcm = []');
  // Pulled every 200 ms; a loaded machine may start the page's sound late.
  const seen = await waitFor(async () => {
    const b = await main.evaluate('window.__pcm.map((e) => e.b)');
    return b.length > 2 && b;
  }, { timeout: 10000, what: 'the page sound to keep arriving' });
  assert.ok(!seen.includes('RkFLRQ=='), 'the forged samples never arrive');
  // The address is the view's own; the page's own title is all it can say.
  const now = (await info(main)).info;
  assert.equal(now.url, site.url('/evil'));
  assert.notEqual(now.url, 'https://forged.example/');
  assert.equal(await main.evaluate('window.__infos.some((i) => i && i.url === "https://forged.example/")'), false);

  // The program's control reaches the real element, not the page's stand-in.
  await main.invoke('vl_player_control', { cmd: { action: 'pause' } });
  await waitFor(() => page.evaluate('document.getElementById("snd").paused'), { what: 'the pause' });
  assert.equal(await page.evaluate('window.__controlled === true'), false);
});

test('the bar goes back, forward and reloads; a popup opens in the content view, web addresses only', async () => {
  const site = await foreignSite();
  const { app, main, bar } = await openPlayer();
  const at = (p) => waitFor(async () => (await info(main)).info?.url === site.url(p), { what: `the player at ${p}` });
  await main.invoke('vl_player_navigate', { input: site.url('/a') });
  await at('/a');
  // Typed into the bar's field and submitted with Enter.
  await bar.evaluate(`(() => {
    const f = document.getElementById('address');
    f.focus(); f.value = ${JSON.stringify(site.url('/b'))};
    document.getElementById('form').requestSubmit();
  })()`);
  await at('/b');
  assert.equal(await bar.evaluate('document.activeElement === document.getElementById("address")'), false);
  await waitFor(async () => (await info(main)).info.title === 'Page B', { what: 'the title' });

  await bar.evaluate('document.getElementById("back").click()');
  await at('/a');
  await bar.evaluate('document.getElementById("forward").click()');
  await at('/b');
  const before = site.hits.get('/b');
  await bar.evaluate('document.getElementById("reload").click()');
  await waitFor(() => site.hits.get('/b') > before, { what: 'the reload' });

  // While the user types, page updates leave the field alone.
  await bar.evaluate('(() => { const f = document.getElementById("address"); f.focus(); f.value = "typing"; })()');
  await main.invoke('vl_player_navigate', { input: site.url('/a') });
  await at('/a');
  assert.equal(await bar.evaluate('document.getElementById("address").value'), 'typing');
  await bar.evaluate('document.getElementById("address").blur()');

  // An address is published as the URL rules write it, percent-encoding and all.
  await main.invoke('vl_player_navigate', { input: site.url('/b?q=Vi%E1%BB%87t%20Nam') });
  await at('/b?q=Vi%E1%BB%87t%20Nam');
  await waitFor(() => bar.evaluate(`document.getElementById("address").value === ${JSON.stringify(site.url('/b?q=Vi%E1%BB%87t%20Nam'))}`),
    { what: 'the encoded address in the bar' });
  await main.invoke('vl_player_navigate', { input: site.url('/a') });
  await at('/a');

  const { CdpPage } = await import('./harness.mjs');
  const page = await CdpPage.connect(await contentTarget(app, /\/a$/));
  app.pages.push(page);
  await page.evaluate(`window.open('file:///etc/passwd'); window.open('javascript:alert(1)'); 1`);
  await page.evaluate('document.getElementById("pop").click()');
  await at('/c');
  assert.equal((await app.targets()).filter((t) => t.type === 'page' && /passwd|javascript/.test(t.url)).length, 0);
  await bar.screenshot(path.join(shots, 'player-bar-page.png'));

  // A media address plays through the server's proxy, from the player origin.
  const remote = site.url('/speech.mp3?sig=abc');
  await main.invoke('vl_player_navigate', { input: remote });
  await waitFor(async () => {
    const i = (await info(main)).info;
    return i?.url === remote && i.title === 'speech.mp3' && i.hooked === true;
  }, { what: 'the remote media playing' });
  await main.evaluate('window.__pcm = []');
  await waitFor(() => main.evaluate('window.__pcm.length > 0'), { what: 'its sound' });
});

// Asks the window manager's way (WM_DELETE_WINDOW) for a window to close.
function closeWindow(id) {
  execFileSync('python3', ['-c', `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
proto = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
delete = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
class Ev(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5), ('pad', ctypes.c_char * 96)]
ev = Ev(); ev.type = 33; ev.window = int(sys.argv[1]); ev.message_type = proto; ev.format = 32
ev.l[0] = delete; ev.l[1] = 0
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.addressof(ev))
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFlush(d)
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XCloseDisplay(d)
`, String(id)]);
}

// A command's answer, or a failure after `ms` (a dialog that missed its key would hang).
const within = (p, ms = 20000) => Promise.race([p, sleep(ms).then(() => ({ ok: false, error: 'no answer' }))]);
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
function windowsOf(app, name) {
  try {
    return xdo('search', '--all', '--pid', String(app.proc.pid), '--name', name).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

test('the file picker: a typed path opens in the player, Escape answers null; closing the player says so', async () => {
  const { app, main } = await openPlayer();
  const visible = () => {
    try {
      return xdo('search', '--onlyvisible', '--pid', String(app.proc.pid), '.').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const known = new Set(visible());
  // Qt's own dialog, titled by Qt; its completer popups are not dialogs.
  const isDialog = (w) => {
    try { return xdo('getwindowname', w) === 'Open'; } catch { return false; }
  };
  const newDialog = async () => {
    const id = await waitFor(() => visible().find((w) => !known.has(w) && isDialog(w)), { what: 'the file dialog' });
    known.add(id);
    await sleep(300);
    xdo('windowfocus', '--sync', id);
    return id;
  };

  // Keys to a dialog that is still settling can get lost: press again until it answers.
  const answer = async (pending, keys) => {
    for (let i = 0; i < 5; i++) {
      try { keys(); } catch { /* the dialog closed meanwhile */ }
      const r = await within(pending, 3000);
      if (r.error !== 'no answer') return r;
    }
    return within(pending, 1);
  };

  // Escape: null, and nothing else happens.
  const cancelled = main.invoke('vl_pick_subtitle');
  let id = await newDialog();
  assert.deepEqual(await answer(cancelled, () => xdo('key', '--window', id, 'Escape')), { ok: true, value: null });

  // The player's own button: a typed path and Return open the media page.
  const file = path.join(media, 'speech.mp3');
  const picked = main.invoke('vl_player_open_file');
  id = await newDialog();
  const typed = await answer(picked, () => {
    xdo('windowfocus', '--sync', id);
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '15', file);
    xdo('key', 'Return');
  });
  assert.deepEqual(typed, { ok: true, value: null });
  await waitFor(async () => (await info(main)).info?.url === file, { what: 'the picked file in the player' });

  // The user closes the player: the pages hear null, the commands say it is closed.
  const player = windowsOf(app, '^(Velisto browser|Trình duyệt của Velisto)$')[0];
  assert.ok(player, 'the player window');
  closeWindow(player);
  await waitFor(async () => (await info(main)).open === false, { what: 'the player to close' });
  assert.deepEqual(await info(main), { open: false, info: null });
  assert.equal(await main.evaluate('window.__infos[window.__infos.length - 1]'), null);
  const noPlayer = 'Chưa mở trình duyệt trong app. Bấm Mở trình duyệt và mở một link trước.';
  assert.deepEqual(await main.invoke('vl_player_nav', { action: 'back' }), { ok: false, error: noPlayer });
  assert.deepEqual(await main.invoke('vl_player_control', { cmd: { action: 'play' } }), { ok: false, error: noPlayer });

  // Cancelling the player's picker leaves a closed player closed.
  const none = main.invoke('vl_player_open_file');
  id = await newDialog();
  assert.deepEqual(await answer(none, () => xdo('key', '--window', id, 'Escape')), { ok: true, value: null });
  assert.equal((await info(main)).open, false);

  // Opened again, it works as before (a new pull thread or the old one, never two).
  assert.equal((await main.invoke('vl_player_navigate', { input: file })).ok, true);
  await waitFor(async () => (await info(main)).info?.hooked === true, { what: 'the reopened player' });
  const pulls = fs.readdirSync(`/proc/${app.proc.pid}/task`).filter((tid) => {
    try { return fs.readFileSync(`/proc/${app.proc.pid}/task/${tid}/comm`, 'utf8').trim() === 'vl-player-pull'; } catch { return false; }
  });
  assert.equal(pulls.length, 1, 'one pull thread');
  const bad = await main.invoke('vl_player_navigate', { input: 'c:notes.txt' });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^(Địa chỉ không đúng|Invalid address): invalid port number$/);
});

test('the home screen translates the player live into a practice session named after its media', async (t) => {
  const devId = `player-${process.pid}`;
  const target = `Zorvan AI:openai:dev-${devId}`;
  try {
    execFileSync('secret-tool', ['store', `--label=${target}`, 'target', target], { input: 'sk-e2e-player-0123456789', timeout: 5000 });
  } catch {
    t.skip('no Secret Service on the session bus (scripts/test.sh starts one)');
    return;
  }
  t.after(() => { try { execFileSync('secret-tool', ['clear', 'target', target]); } catch { /* gone */ } });
  const fake = await startRealtimeFake({ lifetimeMs: 120_000 });
  fakes.push(fake);
  const app = await startApp({
    env: { ZORVAN_AI_DEV_ID: devId, VL_FAKE_OPENAI: fake.secretUrl },
    chromiumFlags: [`--host-resolver-rules="MAP api.openai.com 127.0.0.1:${fake.callPort}"`,
      '--ignore-certificate-errors', '--allow-loopback-in-peer-connection'],
  });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate('document.documentElement.dataset.vlReady === "1"'), { what: 'the home screen' });
  await page.evaluate('window.core.go("home")');

  // The media page loads on the player origin even with the program's own host rule folded
  // together with the test's.
  const file = path.join(media, 'talk clip.mp4');
  await page.invoke('vl_player_navigate', { input: file });
  await waitFor(async () => (await info(page)).info?.hooked === true, { what: 'the player hooked' });
  await page.invoke('vl_player_control', { cmd: { action: 'pause' } });
  await page.evaluate('document.querySelector("#vl-eng input[value=online]").click()');
  await page.evaluate('document.querySelector("#vl-src input[value=player]").click()');
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").disabled'), { what: 'a start button' });
  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => page.evaluate('document.getElementById("vl-state-d").classList.contains("is-live")'),
    { timeout: 20000, what: 'the call to go live' });
  await page.invoke('vl_player_control', { cmd: { action: 'seek', time: 0, play: true } });
  await waitFor(async () => (await page.evaluate('document.getElementById("vl-log").children.length')) > 0,
    { timeout: 20000, what: 'a line from the player' });
  await page.screenshot(path.join(shots, 'home-live-player.png'));
  assert.ok(fake.calls[0].voicedPackets > 10, `the fake heard the player (${fake.calls[0].voicedPackets} voiced packets)`);

  await page.evaluate('document.getElementById("vl-go").click()');
  const db = app.file('velisto.db');
  const q = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim();
  await waitFor(() => q('SELECT ended_at FROM sessions').includes('"ended_at":'), { what: 'the session to end' });
  const [session] = JSON.parse(q('SELECT kind, source_kind, source_url, title FROM sessions'));
  assert.deepEqual(session, { kind: 'practice', source_kind: 'player', source_url: file, title: 'talk clip.mp4' });
  const lines = JSON.parse(q('SELECT lang FROM sentences') || '[]');
  assert.ok(lines.length >= 1);
  assert.ok(lines.every((l) => l.lang === 'en'));
});
