import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { createPractice } from '../../renderer/vl/practice.js';
import { fakeHost, makeWindow, renderer, settle } from './support/page.mjs';

const html = () => fs.readFileSync(path.join(renderer, 'vl/practice.html'), 'utf8');

const session = (id, over = {}) => ({
  id, kind: 'call', sourceKind: 'system', sourceUrl: null, title: `S${id}`, engine: 'online',
  startedAt: Date.UTC(2024, 0, id, 9), endedAt: null, sentenceCount: 0, ...over,
});
const sentence = (id, sessionId, over = {}) => ({
  id, sessionId, lang: 'en', text: `line ${id}`, translation: `dong ${id}`, hasAudio: true, audioMs: 1000,
  mediaTime: null, sourceUrl: null, createdAt: 1000 + id, starred: false, box: 1, dueAt: null, attempts: 0, avgScore: null, ...over,
});
const segment = (id, mediaId, over = {}) => ({
  id, mediaId, idx: 0, startMs: 2000, endMs: 3500, text: `seg ${id}`, translation: '', starred: true, box: 2,
  dueAt: 5000, attempts: 1, bestScore: 0.5, lastScore: 0.5, ...over,
});

// The practice page in a fake browser over a fake program; `db` holds what the commands read.
export async function openPractice({ db = {}, handlers = {}, deps = {} } = {}) {
  const store = {
    sessions: [], sentences: {}, due: [], mediaDue: [], media: [], audio: {}, ...db,
  };
  const host = fakeHost({
    vl_sessions_list: () => store.sessions,
    vl_sentences_list: ({ query }) => (query.due ? store.due : store.sentences[query.sessionId] || []),
    vl_media_due: () => store.mediaDue,
    vl_media_list: () => store.media,
    vl_sentence_audio: ({ id }) => store.audio[id] ?? [1, 2, 3],
    vl_media_segment_audio: ({ id }) => store.audio[`m${id}`] ?? [4, 5, 6],
    ...handlers,
  });
  const w = makeWindow({ html: html(), host });
  w.load('vl/bridge.js');
  const urls = [];
  const page = createPractice({
    bridge: w.bridge,
    doc: w.document,
    win: w,
    deps: {
      initI18n: async () => {},
      makeUrl: (bytes) => {
        urls.push([...bytes]);
        return `blob:${urls.length}`;
      },
      confirm: () => true,
      ...deps,
    },
  });
  const audio = w.document.getElementById('p-audio');
  audio.play = () => {
    audio.played = (audio.played || []).concat(audio.src);
    return Promise.resolve();
  };
  await page.start();
  await settle();
  return { w, host, page, store, urls, audio, $: (sel) => w.document.querySelector(sel), $$: (sel) => [...w.document.querySelectorAll(sel)] };
}

export { sentence, segment, session };

describe('practice window shell', () => {
  test('starts on Listen with the newest session, six tabs in order and the speed choices', async () => {
    const { $, $$, page } = await openPractice({
      db: { sessions: [session(2, { sentenceCount: 1 }), session(1)], sentences: { 2: [sentence(5, 2)] } },
    });
    assert.deepEqual($$('[data-tab]').map((b) => b.dataset.tab), ['listen', 'dictation', 'write', 'speak', 'review', 'stats']);
    assert.deepEqual($$('#p-speed option').map((o) => o.textContent), ['0.5×', '0.75×', '0.9×', '1×']);
    assert.equal($('#p-speed').value, '1');
    assert.equal(page.state.tab, 'listen');
    assert.equal($('[data-panel="listen"]').hidden, false);
    assert.equal($('[data-panel="write"]').hidden, true);
    assert.equal(page.listen.state.selectedSession, 2);
    assert.deepEqual($$('.p-sentence .p-src').map((e) => e.textContent), ['line 5']);
    assert.match($('.p-session.is-on .p-session-meta').textContent, /p\.session\.sentences/);
  });
});
