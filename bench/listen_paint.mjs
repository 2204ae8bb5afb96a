// Opening a session of 500 sentences in the practice window's Listen tab: the time from the
// sentence list's answer arriving in the page to the next frame after the list is drawn,
// next to the same for a session of one sentence. Run through scripts/bench.sh (needs a display).
import { startApp, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = 15;

function wav(ms) {
  const n = 16 * ms;
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  return [...b];
}

async function must(page, cmd, args) {
  const r = await page.invoke(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
  return r.value;
}

const app = await startApp();
try {
  const main = await app.page();
  const audio = wav(200);
  const sessions = {};
  for (const [name, n] of [['one', 1], ['big', 500], ['big2', 500]]) {
    const id = await must(main, 'vl_session_start', { kind: 'call', sourceKind: 'system', sourceUrl: null, title: name, engine: 'online' });
    for (let i = 0; i < n; i++) {
      await must(main, 'vl_sentence_add', {
        sessionId: id, lang: 'en', text: `Sentence ${i} of the ${name} session, long enough to wrap like speech does.`,
        translation: `Câu ${i} của phiên ${name}.`, audio: i % 3 ? audio : null, audioMs: 200, mediaTime: null,
      });
    }
    sessions[name] = id;
  }
  await must(main, 'vl_open_window', { which: 'practice' });
  const p = await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  await waitFor(() => p.evaluate(`document.querySelectorAll('.p-session').length === 3`), { what: 'the sessions' });
  // The answer's arrival is stamped where the page receives it.
  await p.evaluate(`(() => {
    const b = window.bridge;
    const list = b.sentencesList;
    b.sentencesList = (q) => list(q).then((rows) => { if (q && q.sessionId) window.__answerAt = performance.now(); return rows; });
  })()`);
  const firstIds = {};
  for (const [name, id] of Object.entries(sessions)) {
    firstIds[name] = (await must(main, 'vl_sentences_list', { query: { sessionId: id } }))[0].id;
  }
  // [answer to the frame after the first rows are in, answer to the whole list in the document]
  const measure = (name, n) => p.evaluate(`new Promise((resolve) => {
    window.__answerAt = null;
    let first = null;
    document.querySelector('.p-session[data-id="${sessions[name]}"]').click();
    const check = () => {
      const rows = document.querySelectorAll('.p-sentence');
      const ours = window.__answerAt !== null && rows.length && rows[0].dataset.id === '${firstIds[name]}';
      if (ours && first === null) requestAnimationFrame(() => { first = performance.now() - window.__answerAt; });
      if (ours && first !== null && rows.length === ${n}) resolve([first, performance.now() - window.__answerAt]);
      else setTimeout(check, 0);
    };
    check();
  })`);
  const figures = { big: [], one: [], all: [] };
  for (let i = 0; i < RUNS; i++) {
    const [frame, all] = await measure(i % 2 ? 'big' : 'big2', 500);
    figures.big.push(frame);
    figures.all.push(all);
    figures.one.push((await measure('one', 1))[0]);
  }
  const stat = (xs) => {
    const s = xs.slice().sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
  };
  const big = stat(figures.big);
  const one = stat(figures.one);
  console.log(`listen tab, 500 sentences: answer to its first frame median ${big.median.toFixed(1)} ms, max ${big.max.toFixed(1)} ms (target <= 100 ms)`);
  const all = stat(figures.all);
  console.log(`  the whole list in the document: median ${all.median.toFixed(1)} ms`);
  console.log(`listen tab, 1 sentence (baseline): median ${one.median.toFixed(1)} ms, max ${one.max.toFixed(1)} ms`);
} finally {
  await app.kill();
}
