// The practice store's commands timed from the page: performance.now() around
// window.core.invoke on a copy of the store bench's store (10,000 sentences with 3 s of audio),
// minus the median bare round trip of core_info, next to the same commands timed inside the
// program (practice_db_bench on the same file). The difference is the page's share: the
// answer's text carried to the page and parsed there. Also the first command after start-up.
// Run through scripts/bench.sh (needs a display). SENTENCES=N picks another store size.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startApp, tempDir, waitFor } from '../tests/e2e/harness.mjs';

const SENTENCES = Number(process.env.SENTENCES || 10000);
const ROUNDS = Number(process.env.ROUNDS || 200);
const STARTS = 5;
const storeBench = path.join(repoRoot, 'build', 'bench', 'practice_db_bench');

// [label, command, arguments of round r, name of the same call in practice_db_bench]
const calls = [
  ['sessionId', 'vl_sentences_list', (r) => ({ query: { sessionId: 1 + (r % 100) } }), 'sentences_session'],
  ['starred', 'vl_sentences_list', () => ({ query: { starred: true } }), 'sentences_starred'],
  ['due', 'vl_sentences_list', () => ({ query: { due: true } }), 'sentences_due'],
  ['recent/50', 'vl_sentences_list', () => ({ query: { recent: 50 } }), 'sentences_recent/50'],
  ['recent/2000', 'vl_sentences_list', () => ({ query: { recent: 2000 } }), 'sentences_recent/2000'],
  ['vl_sessions_list', 'vl_sessions_list', () => ({}), 'sessions_list'],
  ['vl_sentence_audio', 'vl_sentence_audio', (r) => ({ id: 1 + ((r * 37) % SENTENCES) }), 'sentence_audio'],
  ['vl_sentence_add', 'vl_sentence_add', null, 'sentence_add'],
];

const quantile = (xs, q) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => quantile(xs, 0.5);
const fmt = (v) => (v === undefined ? '-' : v.toFixed(2)).padStart(9);

const work = tempDir('velisto-page-bench-');
let app = null;
try {
  const store = path.join(work, 'store.db');
  // The store's times around the real clock, which the program reads; the bench inside the
  // program keeps this one (the due list then holds the same rows, a few at most aside).
  const now = `--now=${Date.now()}`;
  execFileSync(storeBench, [`--sentences=${SENTENCES}`, now, `--make-store=${store}`], { stdio: 'inherit' });
  const dataDir = path.join(work, 'data');

  // Each start on a fresh copy, as the program finds a store it has opened before.
  const firsts = [];
  for (let i = 0; i < STARTS; i++) {
    fs.rmSync(dataDir, { recursive: true, force: true });
    fs.mkdirSync(dataDir, { mode: 0o700 });
    fs.copyFileSync(store, path.join(dataDir, 'velisto.db'));
    app = await startApp({ dataDir });
    const page = await app.page();
    await waitFor(() => page.evaluate('typeof window.core?.invoke === "function"'), { what: 'the page core' });
    firsts.push(await page.evaluate(`(async () => {
      const t0 = performance.now();
      await window.core.invoke('vl_sentences_list', { query: { recent: 50 } });
      return performance.now() - t0;
    })()`));
    if (i < STARTS - 1) {
      await app.quit();
      app = null;
    }
  }

  const page = app.pages[0];
  const specs = calls.map(([label, cmd, args]) => ({
    label, cmd, args: args ? Array.from({ length: ROUNDS }, (_, r) => args(r)) : null,
  }));
  // Rounds interleave the commands and the bare round trip, so the machine's noise falls on all.
  const page_ms = await page.evaluate(`(async () => {
    const specs = ${JSON.stringify(specs)};
    const wav = new Array(44 + 96000);
    for (let i = 0; i < wav.length; i++) wav[i] = (Math.imul(i, 2654435761) >>> 24) & 255;
    const add = { sessionId: ${SENTENCES / 100}, lang: 'en', text: 'A new line', translation: 'Mot cau moi',
                  audio: wav, audioMs: 3000, mediaTime: null };
    const out = { core_info: [] };
    for (const s of specs) out[s.label] = [];
    const time = async (cmd, args) => {
      const t0 = performance.now();
      await window.core.invoke(cmd, args);
      return performance.now() - t0;
    };
    for (let r = 0; r < ${ROUNDS}; r++) {
      out.core_info.push(await time('core_info', {}));
      for (const s of specs) out[s.label].push(await time(s.cmd, s.args ? s.args[r] : add));
    }
    return out;
  })()`);
  await app.quit();
  app = null;

  // The same calls inside the program, on the store the page used.
  const filter = calls.map((c) => `BM_cmd_${c[3]}(/|$)`).concat(['BM_cmd_first_open/']).join('|');
  const json = JSON.parse(execFileSync(storeBench, [
    `--sentences=${SENTENCES}`, now, `--store=${path.join(dataDir, 'velisto.db')}`,
    `--benchmark_filter=${filter}`, '--benchmark_format=json',
  ], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 24 }).toString());
  const inside = {};
  for (const b of json.benchmarks) {
    const name = b.name.replace(/^BM_cmd_/, '').replace(/\/(manual_time|iterations:\d+)/g, '');
    inside[name] = { p50: b.p50_ms, p99: b.p99_ms };
  }

  const bare = median(page_ms.core_info);
  console.log(`store: ${SENTENCES} sentences; ${ROUNDS} calls each from the page`);
  console.log(`bare round trip (core_info): p50 ${bare.toFixed(2)} ms, p99 ${quantile(page_ms.core_info, 0.99).toFixed(2)} ms`);
  console.log(`${'command'.padEnd(20)}${'page p50'.padStart(9)}${'page p99'.padStart(9)}${'prog p50'.padStart(9)}${'prog p99'.padStart(9)}${'share50'.padStart(9)}${'share99'.padStart(9)}`);
  for (const [label, , , name] of calls) {
    const xs = page_ms[label].map((v) => v - bare);
    const p50 = quantile(xs, 0.5);
    const p99 = quantile(xs, 0.99);
    const c = inside[name] || {};
    console.log(`${label.padEnd(20)}${fmt(p50)}${fmt(p99)}${fmt(c.p50)}${fmt(c.p99)}${fmt(c.p50 === undefined ? undefined : p50 - c.p50)}${fmt(c.p99 === undefined ? undefined : p99 - c.p99)}`);
  }
  const f = inside.first_open || {};
  console.log(`first command after start-up (recent 50, ${STARTS} starts): median ${median(firsts).toFixed(2)} ms, max ${Math.max(...firsts).toFixed(2)} ms` +
    `; the store's open inside the program p50 ${fmt(f.p50).trim()} ms`);
  console.log('targets: page p99 of every list, the audio and the add <= 16 ms (first open <= 100 ms)');
} finally {
  if (app) await app.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
