import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { processesOf, repoRoot, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const fakes = path.join(repoRoot, 'tests', 'fakes', 'tools');
let media;

before(() => {
  media = tempDir('velisto-media-');
  execFileSync('espeak-ng', ['-v', 'en', '-w', path.join(media, 'speech.wav'),
    'Hello there. This is a lesson made from a file. It has three sentences.']);
  fs.writeFileSync(path.join(media, 'speech.srt'), [
    '1', '00:00:00,200 --> 00:00:01,400', 'Hello there.', '',
    '2', '00:00:01,600 --> 00:00:03,400', 'This is a lesson made from a file.', '',
    '3', '00:00:03,600 --> 00:00:05,000', 'It has three sentences.', '',
  ].join('\n'));
});

// Collects every vl-media-progress event the page hears.
async function listen(page) {
  await waitFor(() => page.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  await page.evaluate(`window.__progress = [];
    window.bridge.onMediaProgress((p) => window.__progress.push(p))`);
}

async function finalEvent(page, id, what) {
  return waitFor(async () => {
    const got = await page.evaluate(`window.__progress.filter((p) => p.mediaId === ${id})`);
    return got.find((p) => ['done', 'failed', 'cancelled'].includes(p.stage)) && got;
  }, { timeout: 60000, what });
}

test('a lesson from a local file is prepared, listed and played back clip by clip', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  await listen(page);

  const source = path.join(media, 'speech.wav');
  const id = await page.evaluate(`window.bridge.mediaPrepare({
    sourceKind: 'file', source: ${JSON.stringify(source)},
    subtitlePath: ${JSON.stringify(path.join(media, 'speech.srt'))}, lang: 'en' })`);
  assert.equal(typeof id, 'number');

  const events = await finalEvent(page, id, 'the lesson to be ready');
  assert.deepEqual(events.map((e) => `${e.stage}:${e.percent}`),
    ['audio:20', 'subtitles:50', 'segment:92', 'done:100']);
  assert.ok(events.every((e) => e.warning === null));

  const [item] = await page.evaluate('window.bridge.mediaList()');
  assert.equal(item.id, id);
  assert.equal(item.title, 'speech.wav');
  assert.equal(item.status, 'ready');
  assert.equal(item.subOrigin, 'user_file');
  assert.equal(item.errorMessage, null);
  assert.ok(item.durationMs > 4000, `duration ${item.durationMs}`);

  const segments = await page.evaluate(`window.bridge.mediaSegmentsList(${id})`);
  assert.deepEqual(segments.map((s) => s.idx), [...segments.keys()]);
  assert.equal(item.totalSegments, segments.length);
  assert.ok(segments.length >= 1);
  assert.match(segments.map((s) => s.text).join(' '), /^Hello there\..*three sentences\.$/);

  const wavFile = path.join(app.dataDir, 'media', `${id}.wav`);
  // ffmpeg writes a metadata chunk before the samples: find their length.
  const wav = fs.readFileSync(wavFile);
  let at = 12;
  while (wav.toString('latin1', at, at + 4) !== 'data') at += 8 + wav.readUInt32LE(at + 4);
  const dataBytes = wav.readUInt32LE(at + 4);
  for (const seg of segments) {
    const clip = await page.evaluate(`window.bridge.mediaSegmentAudio(${seg.id}).then((b) => {
      const v = new DataView(b.buffer);
      const tag = (at) => String.fromCharCode(...b.slice(at, at + 4));
      return { length: b.length, riff: tag(0), wave: tag(8), fmt: tag(12), data: tag(36),
        riffSize: v.getUint32(4, true), format: v.getUint16(20, true),
        channels: v.getUint16(22, true), rate: v.getUint32(24, true),
        bits: v.getUint16(34, true), dataSize: v.getUint32(40, true) };
    })`);
    const from = Math.max(seg.startMs - 300, 0) * 32;
    const to = Math.min((seg.endMs + 300) * 32, dataBytes - (dataBytes % 2));
    assert.deepEqual(clip, {
      length: 44 + to - from, riff: 'RIFF', wave: 'WAVE', fmt: 'fmt ', data: 'data',
      riffSize: 36 + to - from, format: 1, channels: 1, rate: 16000, bits: 16, dataSize: to - from,
    });
  }
  assert.equal(await page.evaluate('window.bridge.mediaSegmentAudio(987654)'), null);

  await page.evaluate(`window.bridge.mediaDelete(${id})`);
  assert.equal(fs.existsSync(wavFile), false);
  assert.deepEqual(await page.evaluate('window.bridge.mediaList()'), []);
});

test('a cancel ends the running tool, and closing the program ends every preparation', async () => {
  const dataDir = tempDir();
  const env = { VL_TOOLS_DIR: fakes, VL_WHISPER_DIR: fakes, FAKE_WHISPER: 'slow' };
  // The fake transcriber needs a model file beside it; the test's own folder holds one.
  const whisperDir = tempDir('velisto-whisper-');
  fs.writeFileSync(path.join(whisperDir, 'whisper-cli'),
    `#!/bin/sh\nexec '${path.join(fakes, 'whisper-cli')}' "$@"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(whisperDir, 'ggml-base.bin'), 'model');
  env.VL_WHISPER_DIR = whisperDir;

  let app = await startApp({ dataDir, env });
  runs.push(app);
  let page = await app.page();
  await listen(page);
  const source = JSON.stringify(path.join(media, 'speech.wav'));
  const prepare = () => page.evaluate(
    `window.bridge.mediaPrepare({ sourceKind: 'file', source: ${source}, lang: 'vi' })`);
  const transcribing = (id) => waitFor(() => page.evaluate(
    `window.__progress.some((p) => p.mediaId === ${id} && p.stage === 'whisper')`),
  { timeout: 30000, what: 'the transcription to start' });
  // The program, its web engine helpers, and the tool with its child.
  const tools = () => processesOf(dataDir).filter((pid) => {
    try { return /^(sh|sleep)$/.test(fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()); } catch { return false; }
  });

  const first = await prepare();
  await transcribing(first);
  await waitFor(() => tools().length >= 2, { what: 'the tool and its child' });
  await page.evaluate(`window.bridge.mediaCancel(${first})`);
  const events = await finalEvent(page, first, 'the cancel');
  const last = events.at(-1);
  assert.equal(last.stage, 'cancelled');
  assert.equal(last.warning, 'Đã huỷ chuẩn bị.');
  await waitFor(() => tools().length === 0, { what: 'the tools to be gone' });
  const [cancelled] = await page.evaluate('window.bridge.mediaList()');
  assert.equal(cancelled.status, 'failed');
  assert.equal(cancelled.errorMessage, 'Đã huỷ chuẩn bị.');
  assert.equal(fs.existsSync(path.join(dataDir, 'media', `${first}.wav`)), false);

  const second = await prepare();
  await transcribing(second);
  await waitFor(() => tools().length >= 2, { what: 'the second run\'s tool' });
  const exit = await app.quit();
  assert.equal(exit.code, 0);
  await waitFor(() => processesOf(dataDir).length === 0, { what: 'every process to be gone' });
  // The exit step killed the run, so its worker ended as cancelled before the program did.
  assert.match(app.log(), new RegExp(`hoc nghe #${second}: Đã huỷ chuẩn bị\\.`));

  app = await startApp({ dataDir, env });
  runs.push(app);
  page = await app.page();
  await listen(page);
  const items = await page.evaluate('window.bridge.mediaList()');
  const again = items.find((i) => i.id === second);
  assert.equal(again.status, 'failed');
  assert.equal(again.errorMessage, 'Đã huỷ chuẩn bị.');
  await app.quit();
});
