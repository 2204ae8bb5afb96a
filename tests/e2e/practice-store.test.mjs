import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// A small WAV file whose bytes cover 0 to 255.
function wav(seed, samples = 4800) {
  const data = samples * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(data, 40);
  for (let i = 0; i < data; i++) b[44 + i] = (i * 7 + seed) & 255;
  return [...b];
}

async function ok(page, cmd, args) {
  const r = await page.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
}

test('sessions and sentences with audio survive a restart on the same data folder', async () => {
  const dataDir = tempDir();
  let app = await startApp({ dataDir });
  runs.push(app);
  let page = await app.page();
  await page.evaluate(`window.__added = [];
    window.__host__.listen('vl-sentence-added', (row) => window.__added.push(row))`);

  const sessionId = await ok(page, 'vl_session_start',
    { kind: 'practice', sourceKind: 'player', sourceUrl: 'https://video.example/v', title: null, engine: 'openai' });
  assert.equal(typeof sessionId, 'number');
  await ok(page, 'vl_setting_set', { key: 'overlay', value: { fontSize: 30, showSource: false } });

  const lines = [
    { text: 'Hello there.', translation: 'Xin chao.', audio: wav(1), audioMs: 300, mediaTime: 12.5 },
    { text: "It's late", translation: 'Muon roi', audio: wav(2, 48000), audioMs: 3000, mediaTime: 0 },
    { text: 'No clip', translation: 'Khong co', audio: null, audioMs: 0, mediaTime: null },
  ];
  const added = [];
  for (const l of lines) added.push(await ok(page, 'vl_sentence_add', { sessionId, lang: 'en', ...l }));
  assert.deepEqual(added.map((r) => [r.hasAudio, r.audioMs, r.mediaTime, r.sourceUrl]), [
    [true, 300, 12.5, 'https://video.example/v'],
    [true, 3000, 0, 'https://video.example/v'],
    [false, 0, null, 'https://video.example/v'],
  ]);
  const heard = await waitFor(async () => {
    const got = await page.evaluate('window.__added');
    return got.length === 3 && got;
  }, { what: 'three vl-sentence-added events' });
  assert.deepEqual(heard, added);

  // A refused line stores nothing.
  const bad = await page.invoke('vl_sentence_add',
    { sessionId, lang: 'en', text: 'x', translation: 'y', audio: [1, 300], audioMs: 1, mediaTime: null });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^invalid args `audio` for command `vl_sentence_add`/);

  await ok(page, 'vl_sentence_star', { id: added[0].id, starred: true });
  await ok(page, 'vl_session_end', { id: sessionId });
  const before = {
    sessions: await ok(page, 'vl_sessions_list', {}),
    sentences: await ok(page, 'vl_sentences_list', { query: { sessionId } }),
  };
  assert.equal(before.sentences.length, 3);

  const { code } = await app.quit();
  assert.equal(code, 0);
  assert.ok(fs.existsSync(path.join(dataDir, 'velisto.db')));

  app = await startApp({ dataDir });
  runs.push(app);
  page = await app.page();
  assert.deepEqual(await ok(page, 'vl_sessions_list', {}), before.sessions);
  assert.deepEqual(await ok(page, 'vl_sentences_list', { query: { sessionId } }), before.sentences);
  for (let i = 0; i < lines.length; i++) {
    assert.deepEqual(await ok(page, 'vl_sentence_audio', { id: added[i].id }), lines[i].audio, `audio ${i}`);
  }
  assert.deepEqual(await ok(page, 'vl_setting_get', { key: 'overlay', fallback: {} }),
    { fontSize: 30, showSource: false });
  const starred = await ok(page, 'vl_sentences_list', { query: { starred: true } });
  assert.deepEqual(starred.map((r) => r.id), [added[0].id]);
  await app.quit();
});
