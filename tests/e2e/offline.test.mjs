// The on-device engine end to end: the program starts the fake model server itself, a spoken
// clip from the test sound source is cut into utterances, translated line by line, shown in
// the log and the overlay and stored; after stop the server goes when idle, and at exit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { freePort, repoRoot, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => {
  for (const r of runs) await r.kill();
});

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build-e2e-shots');
const fakeServer = path.join(repoRoot, 'tests/fakes/model-server.mjs');

// Two spoken lines with 3 s of silence around them (the detector closes an utterance on silence;
// the test sound source sends faster than real time, so a shorter gap may vanish), as one
// 16-bit mono WAV at espeak's rate.
function speechClip(dir, sentences = ['Hello, this is the first line.',
  'And here comes a second one, a little longer than the first.']) {
  const say = (name, words) => {
    const file = path.join(dir, name);
    execFileSync('espeak-ng', ['-v', 'en', '-s', '175', '-w', file, words]);
    const wav = fs.readFileSync(file);
    return { rate: wav.readUInt32LE(24), pcm: wav.subarray(44) };
  };
  const spoken = sentences.map((words, i) => say(`${i}.wav`, words));
  const a = spoken[0];
  const gap = Buffer.alloc(2 * a.rate * 3);
  const pcm = Buffer.concat([gap, ...spoken.flatMap((x) => [x.pcm, gap]), gap]);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(a.rate, 24);
  head.writeUInt32LE(a.rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(pcm.length, 40);
  const file = path.join(dir, 'speech.wav');
  fs.writeFileSync(file, Buffer.concat([head, pcm]));
  return file;
}

// Live copies of the fake model server started for this data folder.
function fakeServers(dataDir) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (cmd.includes('model-server.mjs') && env.split('\0').includes(`APP_DATA_DIR=${dataDir}`)
        && state !== 'Z' && state !== 'X') out.push(Number(entry));
    } catch {
      // gone or not ours to read
    }
  }
  return out;
}

async function offlineApp(fakeEnv = {}, sentences = undefined) {
  const dataDir = tempDir();
  const models = tempDir('velisto-models-');
  fs.writeFileSync(path.join(models, 'model.gguf'), 'GGUF');
  fs.writeFileSync(path.join(models, 'mmproj.gguf'), 'GGUF');
  const port = await freePort();
  const fakeLog = path.join(models, 'fake.jsonl');
  const app = await startApp({
    dataDir,
    env: {
      LLAMA_SERVER_PATH: fakeServer,
      GEMMA_MODEL_PATH: path.join(models, 'model.gguf'),
      GEMMA_MMPROJ_PATH: path.join(models, 'mmproj.gguf'),
      LLAMA_PORT: String(port),
      FAKE_LLAMA_LOG: fakeLog,
      FAKE_LLAMA_LOAD_MS: '800',
      ...fakeEnv,
    },
  });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate('document.documentElement.dataset.vlReady === "1"'), { what: 'the home screen' });
  await page.evaluate('window.core.go("home")');
  await page.evaluate('document.querySelector("#vl-eng input[value=offline]").click()');
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").disabled'), { what: 'a start button to press' });
  const fakeEvents = (kind) => (fs.existsSync(fakeLog) ? fs.readFileSync(fakeLog, 'utf8') : '')
    .split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.event === kind);
  const wav = speechClip(tempDir('velisto-offline-'), sentences);
  await page.evaluate(`window.__VL_TEST_AUDIO__ = ${JSON.stringify(wav)}`);
  return { app, page, port, fakeEvents };
}

const text = (page, id) => page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
const isIdle = (page) => page.evaluate('!document.getElementById("vl-go").classList.contains("is-stop")');

test('on-device lines: log, overlay and store; the server stops after the idle delay', { timeout: 170000 }, async () => {
  const { app, page, port, fakeEvents } = await offlineApp();
  assert.equal(await page.evaluate('document.getElementById("vl-rd-local-d").classList.contains("is-on")'), true,
    'the local pack is ready');

  assert.equal((await page.invoke('vl_overlay', { visible: true })).ok, true);
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate('!!document.getElementById("ov-lines")'), { what: 'the overlay page' });
  await page.evaluate(`(() => {
    window.__offline = [];
    window.bridge.onOfflineStatus((s) => window.__offline.push(s));
  })()`);

  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => page.evaluate('document.getElementById("vl-state-d").classList.contains("is-live")'),
    { timeout: 20000, what: 'the stream to go live' });
  await waitFor(async () => (await page.evaluate('document.getElementById("vl-log").children.length')) >= 2,
    { timeout: 30000, what: 'two finished lines in the log' });
  await page.screenshot(path.join(shots, 'home-offline-live.png'));
  await ov.screenshot(path.join(shots, 'overlay-offline-live.png'));

  const log = app.log();
  const started = /sidecar 'llama-server': da khoi dong \(pid=(\d+)\)/.exec(log);
  assert.ok(started, log);
  assert.match(log, new RegExp(`sidecar 'llama-server': healthz san sang \\(cong ${port}\\)`));
  // The home screen's ensure, then the session's own, which reuses the server.
  assert.deepEqual(await page.evaluate('window.__offline'),
    [{ state: 'starting' }, { state: 'ready' }, { state: 'starting' }, { state: 'ready' }]);
  assert.equal(fakeEvents('start').length, 1, 'one server for the stream and its session');

  const rows = await page.evaluate(`[...document.querySelectorAll('#vl-log .log-row')].map((r) =>
    ({ src: r.querySelector('.log-src').textContent, tr: r.querySelector('.log-tr').textContent }))`);
  const chats = fakeEvents('chat');
  assert.ok(chats.length >= 2);
  for (const [i, row] of rows.entries()) {
    const ms = chats[i].audioMs;
    assert.deepEqual(row, { src: `Heard ${ms} ms of speech`, tr: `Đã nghe ${ms} ms giọng nói` });
  }
  for (const c of chats) {
    assert.deepEqual({ ...c, at: 0, audioMs: 0, prompt: c.prompt.slice(0, 60) }, {
      at: 0,
      event: 'chat',
      scenario: 'ok',
      keys: ['messages', 'temperature', 'max_tokens', 'stream', 'chat_template_kwargs'],
      prompt: 'Transcribe the following speech segment in English, then tra',
      audioMs: 0,
      audioFormat: 'wav',
      max_tokens: 200,
      temperature: 0,
      stream: true,
      chat_template_kwargs: { enable_thinking: false },
    });
    assert.match(c.prompt, /address the listener as 'anh'/);
  }
  const bubble = await ov.evaluate('document.getElementById("ov-lines").textContent');
  assert.match(bubble, /Đã nghe \d+ ms giọng nói/);

  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => isIdle(page), { timeout: 20000, what: 'idle' });
  assert.equal(await text(page, 'vl-them-st'), await page.evaluate('window.core.t("vl.state.idle")'));

  // Each line is stored once, whole, with the length of its own utterance.
  const db = app.file('velisto.db');
  const q = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim();
  await waitFor(() => q('SELECT ended_at FROM sessions').includes('"ended_at":'), { what: 'the session to end' });
  const [session] = JSON.parse(q('SELECT id, kind, source_kind, engine FROM sessions'));
  assert.deepEqual({ ...session, id: 0 }, { id: 0, kind: 'call', source_kind: 'system', engine: 'offline' });
  const stored = JSON.parse(q('SELECT lang, text, translation, audio IS NOT NULL AS has_audio, audio_ms FROM sentences ORDER BY id') || '[]');
  const logged = await page.evaluate('document.getElementById("vl-log").children.length');
  assert.equal(stored.length, logged);
  const heard = fakeEvents('chat').map((c) => c.audioMs);
  assert.deepEqual(stored, heard.map((ms) => ({
    lang: 'en', text: `Heard ${ms} ms of speech`, translation: `Đã nghe ${ms} ms giọng nói`,
    // A call session keeps the clip's length; its sound is kept only for practice.
    has_audio: 0, audio_ms: ms,
  })));

  // vl_stop let go of the live hold: the server stops 60 s later.
  assert.equal(fakeServers(app.dataDir).length, 1, 'still there right after stop');
  await waitFor(() => /sidecar 'llama-server': het thoi gian cho, tu tat/.test(app.log()),
    { timeout: 80000, interval: 500, what: 'the idle stop' });
  await waitFor(() => fakeServers(app.dataDir).length === 0, { what: 'the server to be gone' });
  assert.match(app.log(), new RegExp(`sidecar 'llama-server': da tat \\(pid=${started[1]}\\)`));
  await page.screenshot(path.join(shots, 'home-offline-stopped.png'));
  const r = await app.quit();
  assert.equal(r.code, 0);
});

test('a server that dies while loading: the reason under the button; exit with a running server leaves none', async () => {
  const { app, page } = await offlineApp({ FAKE_LLAMA_START: 'exit' });
  await page.evaluate('document.getElementById("vl-go").click()');
  const fixed = 'Không bật được AI chạy trên máy (có thể thiếu bộ nhớ card màn hình). Xem nhật ký để biết chi tiết.';
  await waitFor(async () => (await isIdle(page)) && (await text(page, 'vl-what')) === fixed,
    { timeout: 20000, what: 'the start failure under the button' });
  await page.screenshot(path.join(shots, 'home-offline-failed.png'));
  assert.match(app.log(), /sidecar 'llama-server' da thoat som khi cho healthz\.\n(.*\n)*.*fake: out of device memory/);
  await app.quit();

  const second = await offlineApp();
  await second.page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => second.page.evaluate('document.getElementById("vl-state-d").classList.contains("is-live")'),
    { timeout: 20000, what: 'live' });
  assert.equal(fakeServers(second.app.dataDir).length, 1);
  const r = await second.app.quit();
  assert.equal(r.code, 0);
  assert.deepEqual(fakeServers(second.app.dataDir), [], 'no server after exit');
  assert.match(second.app.log(), /sidecar 'llama-server': da tat \(pid=\d+\)/);
});

test('failed replies are shown and skipped; a reply still streaming at stop is kept whole', { timeout: 120000 }, async () => {
  const { app, page, fakeEvents } = await offlineApp({ FAKE_LLAMA_CHAT: 'http500,badjson,nolabel,slow' }, [
    'Hello there, this is line number one.', 'This is the second line of the call.',
    'And this one is the third line we say.', 'Seven, eight, nine and ten, all in one long final line.',
  ]);
  await page.evaluate(`(() => {
    window.__offline = [];
    window.__status = [];
    window.bridge.onOfflineStatus((s) => window.__offline.push(s.state));
    window.bridge.onStatus((s) => window.__status.push(s));
  })()`);
  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => fakeEvents('chat').length === 4, { timeout: 40000, interval: 100, what: 'the fourth request' })
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(fakeEvents('chat').map((c) => c.audioMs))}`); });
  // The slow reply is under way: stop now.
  await waitFor(async () => (await page.evaluate('document.getElementById("vl-log").children.length')) === 1,
    { timeout: 10000, what: 'the unlabelled line' });
  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => isIdle(page), { timeout: 30000, what: 'idle' });

  const errors = (await page.evaluate('window.__status')).filter((s) => s.state === 'error').map((s) => s.message);
  assert.equal(errors.length, 2, JSON.stringify(errors));
  assert.equal(errors[0], 'llama-server 500: {"error":{"code":500,"message":"fake: failed to process the audio input","type":"server_error"}}');
  assert.match(errors[1], /JSON/);
  const ensures = (await page.evaluate('window.__offline')).filter((s) => s === 'starting').length;
  assert.equal(ensures, 4, 'the home screen, the session, and once after each failure');

  const chats = fakeEvents('chat');
  const rows = await page.evaluate(`[...document.querySelectorAll('#vl-log .log-row')].map((r) =>
    ({ src: r.querySelector('.log-src').textContent, tr: r.querySelector('.log-tr').textContent }))`);
  assert.deepEqual(rows, [
    { src: '', tr: `Đã nghe ${chats[2].audioMs} ms giọng nói` },
    { src: `Heard ${chats[3].audioMs} ms of speech`, tr: `Đã nghe ${chats[3].audioMs} ms giọng nói` },
  ]);
  const db = app.file('velisto.db');
  const q = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim();
  await waitFor(() => q('SELECT ended_at FROM sessions').includes('"ended_at":'), { what: 'the session to end' });
  const stored = JSON.parse(q('SELECT text, translation, audio_ms FROM sentences ORDER BY id') || '[]');
  assert.deepEqual(stored, [
    { text: '', translation: rows[0].tr, audio_ms: chats[2].audioMs },
    { text: rows[1].src, translation: rows[1].tr, audio_ms: chats[3].audioMs },
  ]);
  await page.screenshot(path.join(shots, 'home-offline-errors.png'));
  await app.quit();
});

test('practice from the player: each line stored with its own WAV clip and media time', { timeout: 120000 }, async () => {
  const { app, page, fakeEvents } = await offlineApp();
  const wav = await page.evaluate('window.__VL_TEST_AUDIO__');
  await page.evaluate('window.__VL_TEST_AUDIO__ = null');
  assert.deepEqual(await page.invoke('vl_open_window', { which: 'player' }), { ok: true, value: null });
  await app.page(/\/vl\/player-bar\.html$/);
  assert.equal((await page.invoke('vl_player_navigate', { input: wav })).ok, true);
  await waitFor(async () => (await page.invoke('vl_player_info')).value.info?.hooked === true,
    { what: 'the player to play the clip' });
  await page.evaluate('document.querySelector("#vl-src input[value=player]").click()');
  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(async () => (await page.evaluate('document.getElementById("vl-log").children.length')) >= 2,
    { timeout: 60000, what: 'two lines from the player' });
  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => isIdle(page), { timeout: 20000, what: 'idle' });

  const db = app.file('velisto.db');
  const q = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim();
  await waitFor(() => q('SELECT ended_at FROM sessions').includes('"ended_at":'), { what: 'the session to end' });
  const [session] = JSON.parse(q('SELECT kind, source_kind, engine FROM sessions'));
  assert.deepEqual(session, { kind: 'practice', source_kind: 'player', engine: 'offline' });
  const stored = JSON.parse(q(`SELECT text, audio_ms, media_time, length(audio) AS bytes,
    hex(substr(audio, 1, 4)) AS riff, hex(substr(audio, 25, 4)) AS rate FROM sentences ORDER BY id`));
  const heard = fakeEvents('chat').map((c) => c.audioMs);
  assert.equal(stored.length, heard.length);
  stored.forEach((s, i) => {
    assert.equal(s.text, `Heard ${heard[i]} ms of speech`);
    assert.equal(s.audio_ms, heard[i]);
    // The clip is the utterance itself: 16-bit mono at 16 kHz, as long as the line's audio.
    assert.deepEqual({ riff: s.riff, rate: s.rate, bytes: s.bytes },
      { riff: '52494646', rate: '803E0000', bytes: 44 + heard[i] * 32 });
    assert.equal(typeof s.media_time, 'number');
  });
  assert.ok(stored[1].media_time > stored[0].media_time + 2, `media times ${stored.map((s) => s.media_time)}`);
  await app.quit();
});
