// A channel's own socket: the bytes a stream sends reach the page the same over it as over
// the text path, and nobody but the page that asked may open it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import WebSocket from 'ws';

import { startApp, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// Half a second of 16 kHz mono noise-like samples (every byte value shows up).
function noiseWav(file, n = 8000) {
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  let x = 12345;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    b.writeInt16LE((x >> 8) % 30000 - 15000, 44 + 2 * i);
  }
  fs.writeFileSync(file, b);
  return file;
}

// Streams the file on a channel made with `options`; answers how its messages came and
// their bytes in order.
const STREAM = (file, options) => `(async () => {
  const ch = new window.__host__.Channel(${JSON.stringify(options)});
  const kinds = new Set();
  const bytes = [];
  ch.onmessage = (m) => {
    kinds.add(Array.isArray(m) ? 'array' : Object.prototype.toString.call(m));
    for (const v of Array.isArray(m) ? m : new Uint8Array(m)) bytes.push(v);
  };
  const r = await window.__host__.invoke('vl_start_stream',
    { source: 'file', rate: 16000, filePath: ${JSON.stringify(file)}, onPcm: ch });
  const socket = ch.socket;
  const url = socket ? socket.url : null;
  for (let i = 0; i < 200 && bytes.length < 16000; i++) await new Promise((ok) => setTimeout(ok, 20));
  await window.__host__.invoke('vl_stop');
  // The link ends with the stream: the capture thread held the last copy of the channel.
  for (let i = 0; i < 100 && socket && socket.readyState !== WebSocket.CLOSED; i++) {
    await new Promise((ok) => setTimeout(ok, 20));
  }
  return { r, kinds: [...kinds], bytes, url, closed: socket ? socket.readyState === WebSocket.CLOSED : null };
})()`;

// Answers the status of an opening handshake to `url` with `origin`, or 101 when it opened.
function opening(url, origin) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { origin, handshakeTimeout: 3000 });
    ws.on('open', () => { ws.close(); resolve(101); });
    ws.on('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); });
    ws.on('error', (e) => { if (!/Unexpected server response/.test(e.message)) reject(e); });
  });
}

test('stream bytes come over the channel socket as array buffers, equal to the text path', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  const wav = noiseWav(path.join(app.dataDir, 'noise.wav'));

  const text = await page.evaluate(STREAM(wav, undefined));
  const linked = await page.evaluate(STREAM(wav, { binary: true }));
  assert.equal(text.r, null);
  assert.equal(linked.r, null);
  assert.deepEqual(text.kinds, ['array']);
  assert.equal(text.url, null, 'a plain channel asks for no socket');
  assert.deepEqual(linked.kinds, ['[object ArrayBuffer]']);
  assert.match(linked.url, /^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
  assert.equal(text.bytes.length, 16000);
  assert.deepEqual(linked.bytes, text.bytes);
  assert.equal(linked.closed, true);

  // Through the bridge, as the pages use it: the same samples.
  const samples = await page.evaluate(`(async () => {
    const got = [];
    await window.bridge.startStream('file', 16000, ${JSON.stringify(wav)}, (s) => got.push(...s));
    for (let i = 0; i < 200 && got.length < 8000; i++) await new Promise((ok) => setTimeout(ok, 20));
    await window.bridge.stopStream();
    return got;
  })()`);
  const b = Buffer.from(text.bytes);
  assert.equal(samples.length, 8000);
  for (let i = 0; i < 8000; i++) assert.equal(samples[i], b.readInt16LE(2 * i) / 32768);
  await app.quit();
});

test('only the page that asked may open its channel socket, once', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  // An address the page was given but did not open yet (its socket is held back).
  const fresh = await page.evaluate(`(async () => {
    const Real = WebSocket;
    let url = null;
    window.WebSocket = function (u) { url = u; throw new Error('held back'); };
    const ch = new window.__host__.Channel({ binary: true });
    await ch.ready;
    window.WebSocket = Real;
    return { url, socket: ch.socket };
  })()`);
  assert.match(fresh.url, /^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
  assert.equal(fresh.socket, null, 'the channel falls back to the text path');
  const token = fresh.url.slice(-32);
  const wrong = fresh.url.replace(token, 'f'.repeat(32));
  for (const [what, url, origin, status] of [
    ['a foreign origin', fresh.url, 'http://127.0.0.1:8000', 403],
    ['a web origin', fresh.url, 'https://example.com', 403],
    ['a wrong token', wrong, 'app://localhost', 403],
    ['the app origin with the token', fresh.url, 'app://localhost', 101],
    ['the same address again', fresh.url, 'app://localhost', 403],
  ]) {
    assert.equal(await opening(url, origin), status, what);
  }

  const r = await page.evaluate(`(async () => {
    const ch = new window.__host__.Channel({ binary: true });
    await ch.ready;
    const url = ch.socket && ch.socket.url;
    // A page of ours guessing another token is refused like anyone else.
    const guess = url.replace(/[0-9a-f]{32}$/, '0'.repeat(32));
    const opened = await new Promise((ok) => {
      const ws = new WebSocket(guess);
      ws.onopen = () => ok(true);
      ws.onclose = () => ok(false);
    });
    const open = ch.socket.readyState === WebSocket.OPEN;
    // Closing the channel ends its socket.
    const s = ch.socket;
    ch.close();
    for (let i = 0; i < 100 && s.readyState !== WebSocket.CLOSED; i++) await new Promise((ok) => setTimeout(ok, 20));
    return { url, opened, open, closed: s.readyState === WebSocket.CLOSED };
  })()`);
  assert.ok(r.url, 'the channel got its socket');
  assert.equal(r.opened, false);
  assert.equal(r.open, true);
  assert.equal(r.closed, true);
  assert.equal(await opening(r.url, 'app://localhost'), 403, 'a used address stays used');
  await app.quit();
});

test('calls made while a channel socket opens reach the program in the order they were made', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  const wav = noiseWav(path.join(app.dataDir, 'long.wav'), 16000 * 6);  // streams for 2.4 s
  const r = await page.evaluate(`(async () => {
    // What the page hands to the program, in order (the program runs the two commands on
    // workers of its own, so their effects are not the page's to order).
    const sent = [];
    const t = window.qt.webChannelTransport;
    const send = t.send.bind(t);
    t.send = (m) => {
      const text = String(m);
      for (const c of ['vl_start_stream', 'vl_stop']) if (text.includes('"' + c + '"')) sent.push(c);
      return send(m);
    };
    const ch = new window.__host__.Channel({ binary: true });
    let linked = false;
    ch.ready.then(() => { linked = !!ch.socket; });
    // Not awaited: the stop is made after the start and must not overtake it.
    const start = window.__host__.invoke('vl_start_stream',
      { source: 'file', rate: 16000, filePath: ${JSON.stringify(wav)}, onPcm: ch });
    const stop = window.__host__.invoke('vl_stop');
    const results = { start: await start, stop: await stop, linked, sent };
    t.send = send;
    await window.__host__.invoke('vl_stop');
    return results;
  })()`);
  assert.equal(r.start, null);
  assert.equal(r.stop, null);
  assert.equal(r.linked, true);
  assert.deepEqual(r.sent, ['vl_start_stream', 'vl_stop']);
  await waitFor(() => /velisto audio: da dung thu am/.test(app.log()), { what: 'the stop in the log' });
  await app.quit();
});
