import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { repoRoot, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build', 'screenshots');

// A mono 16 kHz WAV of a soft tone, `ms` long.
function wav(ms) {
  const n = Math.round(16 * ms);
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(3000 * Math.sin(i / 8)), 44 + 2 * i);
  return [...b];
}

async function ok(page, cmd, args) {
  const r = await page.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
}

const LINES = [
  ['Could you send me the report by Friday?', 'Bạn có thể gửi cho tôi báo cáo trước thứ Sáu không?'],
  ["I think we're almost done with the first part.", 'Tôi nghĩ chúng ta gần xong phần đầu rồi.'],
  ['Let me share my screen for a second.', 'Để tôi chia sẻ màn hình một chút.'],
  ['The meeting moved to three thirty.', 'Cuộc họp dời sang ba giờ rưỡi.'],
  ['Can everyone hear me clearly?', 'Mọi người có nghe rõ tôi không?'],
];

async function seed(main) {
  const call = await ok(main, 'vl_session_start',
    { kind: 'call', sourceKind: 'system', sourceUrl: null, title: 'Weekly sync with the design team', engine: 'online' });
  const rows = [];
  for (const [text, translation] of LINES) {
    rows.push(await ok(main, 'vl_sentence_add',
      { sessionId: call, lang: 'en', text, translation, audio: wav(600), audioMs: 600, mediaTime: null }));
  }
  await ok(main, 'vl_session_end', { id: call });
  const video = await ok(main, 'vl_session_start',
    { kind: 'practice', sourceKind: 'player', sourceUrl: 'https://video.example/talk', title: 'Conference talk', engine: 'online' });
  rows.push(await ok(main, 'vl_sentence_add',
    { sessionId: video, lang: 'en', text: 'Welcome back to the channel.', translation: 'Chào mừng trở lại kênh.', audio: wav(400), audioMs: 400, mediaTime: 4.2 }));
  await ok(main, 'vl_sentence_star', { id: rows[0].id, starred: true });
  await ok(main, 'vl_sentence_star', { id: rows[2].id, starred: true });
  await ok(main, 'vl_attempt_add', { sentenceId: rows[1].id, kind: 'dictation', inputText: 'I think we are done', score: 0.5 });
  await ok(main, 'vl_attempt_add', { sentenceId: rows[3].id, kind: 'speaking', inputText: 'the meeting moved', score: 0.9 });
  return { call, video, rows };
}

test('practice window: sessions, playback, a written answer, review, statistics, in both languages', async () => {
  const dataDir = tempDir();
  const app = await startApp({ dataDir });
  runs.push(app);
  const main = await app.page();
  const { call, rows } = await seed(main);

  await ok(main, 'vl_open_window', { which: 'practice' });
  const p = await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  await waitFor(() => p.evaluate(`document.querySelectorAll('.p-session').length === 2`), { what: 'the sessions' });
  // The newest session is chosen; pick the call.
  await p.evaluate(`document.querySelector('.p-session[data-id="${call}"]').click()`);
  const texts = await waitFor(async () => {
    const t = await p.evaluate(`[...document.querySelectorAll('.p-sentence .p-src')].map((e) => e.textContent)`);
    return t.length === LINES.length && t;
  }, { what: 'the sentences' });
  assert.deepEqual(texts, LINES.map((l) => l[0]));

  // Play the first sentence: the audio element gets the stored WAV as a blob.
  await p.evaluate(`document.querySelector('.p-sentence .p-play').click()`);
  await waitFor(() => p.evaluate(`(() => { const a = document.getElementById('p-audio'); return a.src.startsWith('blob:') && a.readyState >= 1; })()`),
    { what: 'the sentence to load into the audio element' });
  const dur = await p.evaluate(`document.getElementById('p-audio').duration`);
  assert.ok(Math.abs(dur - 0.6) < 0.05, `duration ${dur}`);

  // Review: the two starred sentences are due; write the first one and see the word chips and
  // the schedule's answer.
  await p.evaluate(`document.querySelector('[data-tab="review"]').click()`);
  await waitFor(() => p.evaluate(`document.querySelector('#p-review .p-ex-counter')?.textContent.endsWith('/2')`),
    { what: 'two due rows' });
  const first = await p.evaluate(`(() => { const f = document.querySelector('#p-review textarea');
    f.value = 'could you send me the report by friday'; f.dispatchEvent(new Event('input'));
    document.querySelector('#p-review .p-ex-check').click(); return true; })()`);
  assert.ok(first);
  const result = await waitFor(() => p.evaluate(`(() => {
    const s = document.querySelector('#p-review .p-sched');
    return s && { sched: s.textContent, chips: [...document.querySelectorAll('#p-review .p-chip')].map((c) => c.className.split(' ')[1] + ':' + c.textContent),
      pct: document.querySelector('#p-review .p-score-pct').textContent };
  })()`), { what: 'the scored answer' });
  assert.equal(result.pct, '100%');
  assert.equal(result.chips.length, 8);
  assert.ok(result.chips.every((c) => c.startsWith('is-ok:')), result.chips.join(' '));
  assert.equal(result.sched, 'Đạt! Đã lên hộp 2, ôn lại sau 2 ngày.');
  const after = await ok(main, 'vl_sentences_list', { query: { sessionId: call } });
  assert.equal(after[0].box, 2);
  assert.equal(after[0].attempts, 1);
  await p.screenshot(path.join(shots, 'practice-review-result-vi.png'));

  // Speak: the fake microphone records until stopped; without a local model the scoring fails
  // with its text in the result box, and the exercise is idle again.
  await p.evaluate(`document.querySelector('[data-tab="speak"]').click()`);
  await p.evaluate(`document.querySelector('#p-speak .p-rec').click()`);
  await waitFor(() => p.evaluate(`!!document.querySelector('#p-speak .p-rec.is-recording')`), { what: 'recording' });
  await new Promise((r) => setTimeout(r, 800));
  await p.evaluate(`document.querySelector('#p-speak .p-rec').click()`);
  const failed = await waitFor(() => p.evaluate(`document.querySelector('#p-speak .p-error')?.textContent`),
    { what: 'the scoring error', timeout: 30000 });
  assert.match(failed, /^Không chấm được \(Gemma\): /);
  assert.equal(await p.evaluate(`document.querySelector('#p-speak .p-rec').textContent`), 'Ghi âm');
  await p.screenshot(path.join(shots, 'practice-speak-error-vi.png'));

  const langs = ['vi', 'en'];
  for (const lang of langs) {
    await ok(main, 'settings_set', { patch: { lang } });
    await waitFor(() => p.evaluate(`document.documentElement.lang === ${JSON.stringify(lang)}`), { what: `the ${lang} texts` });
    await p.evaluate(`document.querySelector('[data-tab="listen"]').click()`);
    await p.screenshot(path.join(shots, `practice-listen-${lang}.png`));
    for (const tab of ['dictation', 'write', 'speak', 'review', 'stats']) {
      await p.evaluate(`document.querySelector('[data-tab="${tab}"]').click()`);
      if (tab === 'stats') await waitFor(() => p.evaluate(`document.querySelectorAll('#p-stats svg.p-chart').length === 2`), { what: 'the charts' });
      if (tab === 'review') await waitFor(() => p.evaluate(`!!document.querySelector('#p-review .p-ex')`), { what: 'the review exercise' });
      await p.screenshot(path.join(shots, `practice-${tab}-${lang}.png`));
    }
  }
  // The light theme follows the settings too.
  await ok(main, 'settings_set', { patch: { theme: 'light' } });
  await waitFor(() => p.evaluate(`document.documentElement.dataset.theme === 'light'`), { what: 'the light theme' });
  for (const tab of ['listen', 'stats']) {
    await p.evaluate(`document.querySelector('[data-tab="${tab}"]').click()`);
    if (tab === 'stats') await waitFor(() => p.evaluate(`document.querySelectorAll('#p-stats svg.p-chart').length === 2`), { what: 'the charts' });
    await p.screenshot(path.join(shots, `practice-${tab}-light.png`));
  }
  void rows;
});

test('practice window: a sentence of a played file opens the player at its moment', async () => {
  const dataDir = tempDir();
  const file = path.join(tempDir('velisto-jump-'), 'lecture.wav');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=12',
    '-ar', '16000', '-ac', '1', file]);
  const app = await startApp({ dataDir });
  runs.push(app);
  const main = await app.page();
  const id = await ok(main, 'vl_session_start',
    { kind: 'practice', sourceKind: 'player', sourceUrl: file, title: 'Lecture', engine: 'online' });
  await ok(main, 'vl_sentence_add',
    { sessionId: id, lang: 'en', text: 'Here the second part begins.', translation: 'Phần hai bắt đầu.', audio: wav(300), audioMs: 300, mediaTime: 8.5 });
  await main.evaluate(`window.__pcm = []; window.__host__.listen('vl-player-pcm', (p) => window.__pcm.push(p.mediaTime))`);

  await ok(main, 'vl_open_window', { which: 'practice' });
  const p = await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  await waitFor(() => p.evaluate(`!!document.querySelector('.p-sentence .p-jump')`), { what: 'the jump button' });
  await p.evaluate(`document.querySelector('.p-sentence .p-jump').click()`);
  // The player opens on the file, and its sound starts 0.3 s before the line.
  await waitFor(async () => (await ok(main, 'vl_player_info', {})).info?.hooked === true, { what: 'the player hooked on the file', timeout: 20000 });
  assert.equal((await ok(main, 'vl_player_info', {})).info.url, file);
  const times = await waitFor(async () => {
    const t = await main.evaluate('window.__pcm.filter((x) => typeof x === "number")');
    return t.some((x) => x >= 8.2 && x < 10) && t;
  }, { what: 'the sound from 8.2 s on', timeout: 20000 });
  assert.ok(times.filter((x) => x >= 8.2).every((x) => x >= 8.1), times.join(' '));
});

test('practice window: a failed segment of a lesson comes back in Review and plays its clip', async () => {
  const dir = tempDir('velisto-lesson-');
  const source = path.join(dir, 'bai-hoc.wav');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=6',
    '-ar', '16000', '-ac', '1', source]);
  fs.writeFileSync(path.join(dir, 'bai-hoc.srt'), [
    '1', '00:00:00,500 --> 00:00:02,000', 'Xin chào các bạn.', '',
    '2', '00:00:02,500 --> 00:00:04,500', 'Hôm nay chúng ta học tiếng Việt.', '',
  ].join('\n'));
  const app = await startApp();
  runs.push(app);
  const main = await app.page();
  await waitFor(() => main.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  await main.evaluate(`window.__progress = []; window.bridge.onMediaProgress((p) => window.__progress.push(p))`);
  const mediaId = await main.evaluate(`window.bridge.mediaPrepare({ sourceKind: 'file', source: ${JSON.stringify(source)},
    subtitlePath: ${JSON.stringify(path.join(dir, 'bai-hoc.srt'))}, lang: 'vi' })`);
  await waitFor(() => main.evaluate(`window.__progress.some((p) => p.mediaId === ${mediaId} && p.stage === 'done')`),
    { what: 'the lesson', timeout: 60000 });
  const segs = await main.evaluate(`window.bridge.mediaSegmentsList(${mediaId})`);
  assert.ok(segs.length >= 1);
  // A failed try stars the segment, due at once.
  const after = await ok(main, 'vl_media_attempt',
    { segmentId: segs[0].id, kind: 'dictation', inputText: 'xin', score: 0.25, hintsUsed: 0, missingWords: ['chào', 'các', 'bạn'] });
  assert.equal(after.starred, true);

  await ok(main, 'vl_open_window', { which: 'practice' });
  const p = await app.page(/^app:\/\/localhost\/vl\/practice\.html/);
  await waitFor(() => p.evaluate(`document.getElementById('p-due-badge').textContent === '1'`), { what: 'the due badge' });
  await p.evaluate(`document.querySelector('[data-tab="review"]').click()`);
  await waitFor(() => p.evaluate(`document.querySelector('#p-review .p-ex-counter')?.textContent === 'Câu 1/1'`), { what: 'the due segment' });
  await p.evaluate(`document.querySelector('#p-review .p-bigplay').click()`);
  const dur = await waitFor(() => p.evaluate(`(() => { const a = document.getElementById('p-audio');
    return a.src.startsWith('blob:') && a.readyState >= 1 && a.duration; })()`), { what: 'the clip' });
  const want = (segs[0].endMs - segs[0].startMs + 600) / 1000;
  assert.ok(Math.abs(dur - want) < 0.05, `clip of ${dur} s, want ${want}`);

  // Writing it right moves the segment up a box.
  await p.evaluate(`(() => { const f = document.querySelector('#p-review textarea');
    f.value = ${JSON.stringify(segs[0].text)}; f.dispatchEvent(new Event('input'));
    document.querySelector('#p-review .p-ex-check').click(); })()`);
  const sched = await waitFor(() => p.evaluate(`document.querySelector('#p-review .p-sched')?.textContent`), { what: 'the schedule' });
  assert.equal(sched, 'Đạt! Đã lên hộp 2, ôn lại sau 2 ngày.');
  await p.screenshot(path.join(shots, 'practice-review-segment-vi.png'));
  const stats = await ok(p, 'vl_stats', {});
  assert.equal(stats.mediaVideosLearned, 1);
  assert.deepEqual(stats.topMissedWords.map((w) => w.word), ['bạn', 'chào', 'các']);
});
