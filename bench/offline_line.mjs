// The program's own share of one on-device line, with the fake model server answering at
// once: from the end of the utterance to its request leaving the page, plus from the last
// chunk of the reply to the overlay showing the line. Printed next to a bare fetch of the same
// request to the same server, measured in the same page.
import fs from 'node:fs';
import path from 'node:path';

import { freePort, repoRoot, startApp, tempDir, waitFor } from '../tests/e2e/harness.mjs';

const LINES = Number(process.env.BENCH_LINES || 12);
const work = tempDir('velisto-bench-offline-');

// Tone bursts with 3 s of silence after each: one utterance per burst. (The test sound source
// sends faster than real time and the fed track keeps at most 2 s, so the gaps shrink.)
function clip() {
  const rate = 16000;
  const parts = [];
  const silence = () => new Int16Array(rate * 3);
  parts.push(silence());
  for (let i = 0; i < LINES; i++) {
    const tone = new Int16Array(rate * (1.5 + 0.05 * i));
    for (let s = 0; s < tone.length; s++) tone[s] = Math.round(6000 * Math.sin((2 * Math.PI * 220 * s) / rate));
    parts.push(tone, silence());
  }
  const n = parts.reduce((a, p) => a + p.length, 0);
  const out = Buffer.alloc(44 + 2 * n);
  out.write('RIFF', 0, 'latin1');
  out.writeUInt32LE(36 + 2 * n, 4);
  out.write('WAVEfmt ', 8, 'latin1');
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36, 'latin1');
  out.writeUInt32LE(2 * n, 40);
  let at = 44;
  for (const p of parts) for (const v of p) { out.writeInt16LE(v, at); at += 2; }
  const file = path.join(work, 'tones.wav');
  fs.writeFileSync(file, out);
  return file;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const fmt = (xs) => `median ${median(xs).toFixed(2)} ms, p90 ${p90(xs).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms`;

fs.writeFileSync(path.join(work, 'model.gguf'), 'GGUF');
fs.writeFileSync(path.join(work, 'mmproj.gguf'), 'GGUF');
const port = await freePort();
const app = await startApp({
  env: {
    LLAMA_SERVER_PATH: path.join(repoRoot, 'tests/fakes/model-server.mjs'),
    GEMMA_MODEL_PATH: path.join(work, 'model.gguf'),
    GEMMA_MMPROJ_PATH: path.join(work, 'mmproj.gguf'),
    LLAMA_PORT: String(port),
    FAKE_LLAMA_LOAD_MS: '0',
  },
});
try {
  const page = await app.page();
  await waitFor(() => page.evaluate('document.documentElement.dataset.vlReady === "1"'), { what: 'the home screen' });
  await page.evaluate('document.querySelector("#vl-eng input[value=offline]").click()');
  await page.invoke('vl_overlay', { visible: true });
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate('!!document.getElementById("ov-lines")'), { what: 'the overlay page' });
  // The overlay notes when each text is on screen (the frame after the change).
  await ov.evaluate(`(() => {
    window.__seen = [];
    const box = document.getElementById('ov-lines');
    new MutationObserver(() => {
      const text = box.textContent;
      const changed = performance.timeOrigin + performance.now();
      requestAnimationFrame(() => window.__seen.push({ text, changed, at: performance.timeOrigin + performance.now() }));
    }).observe(box, { subtree: true, childList: true, characterData: true });
  })()`);
  await page.evaluate(`(async () => {
    const m = await import('./vl/offlineTranslator.js');
    window.__t = { ended: [], sent: [], chunks: [], bodies: [] };
    const wall = () => performance.timeOrigin + performance.now();
    const enqueue = m.OfflineTranslationSession.prototype.enqueue;
    m.OfflineTranslationSession.prototype.enqueue = function (u) {
      window.__t.ended.push(performance.timeOrigin + u.endedAt);
      return enqueue.call(this, u);
    };
    const fetch0 = window.fetch.bind(window);
    window.__fetch0 = fetch0;
    window.fetch = async (url, init) => {
      if (!String(url).endsWith('/v1/chat/completions')) return fetch0(url, init);
      window.__t.sent.push(wall());
      window.__t.bodies.push(init.body);
      const res = await fetch0(url, init);
      const times = [];
      window.__t.chunks.push(times);
      const body = res.body.pipeThrough(new TransformStream({
        transform(chunk, c) { times.push(wall()); c.enqueue(chunk); },
      }));
      return new Response(body, { status: res.status, headers: res.headers });
    };
    window.__VL_TEST_AUDIO__ = ${JSON.stringify(clip())};
  })()`);
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").disabled'), { what: 'a start button' });
  await page.evaluate('document.getElementById("vl-go").click()');
  // Until the lines stop coming (a busy machine may run two bursts into one utterance).
  const rowCount = () => page.evaluate('document.getElementById("vl-log").children.length');
  let count = 0;
  let still = 0;
  for (const end = Date.now() + 120000; Date.now() < end && (count < LINES || !count) && still < 12;) {
    await new Promise((r) => setTimeout(r, 500));
    const n = await rowCount();
    still = n === count && n > 0 ? still + 1 : 0;
    count = n;
  }
  if (!count) throw new Error('no line came');
  const t = await page.evaluate('window.__t');
  const rows = await page.evaluate(`[...document.querySelectorAll('#vl-log .log-tr')].map((r) => r.textContent)`);
  const seen = await ov.evaluate('window.__seen');
  await page.evaluate('document.getElementById("vl-go").click()');

  const toRequest = [];
  const toOverlay = [];
  const toDom = [];
  rows.forEach((tr, i) => {
    toRequest.push(t.sent[i] - t.ended[i]);
    const last = t.chunks[i][t.chunks[i].length - 1];
    const shown = seen.find((s) => s.at >= last && s.text.includes(tr));
    if (shown) {
      toOverlay.push(shown.at - last);
      toDom.push(shown.changed - last);
    }
  });
  const share = toRequest.map((v, i) => v + (toOverlay[i] ?? NaN)).filter(Number.isFinite);

  // The same request, bare, from the same page to the same server.
  const bare = await page.evaluate(`(async () => {
    const body = window.__t.bodies[0];
    const out = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      const r = await window.__fetch0('http://127.0.0.1:${port}/v1/chat/completions',
        { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      await r.text();
      out.push(performance.now() - t0);
    }
    return out;
  })()`);

  console.log(`lines: ${share.length} of ${rows.length}`);
  console.log(`utterance end -> request leaving: ${fmt(toRequest)}`);
  console.log(`last reply chunk -> overlay showing the line: ${fmt(toOverlay)}`);
  console.log(`  of which up to the overlay's text change: ${fmt(toDom)} (the rest waits for a frame)`);
  console.log(`program's share of one line: ${fmt(share)} (target <= 20 ms)`);
  console.log(`bare fetch of the same request to the same server: ${fmt(bare)}`);
} finally {
  await app.quit().catch(() => app.kill());
  fs.rmSync(work, { recursive: true, force: true });
}
