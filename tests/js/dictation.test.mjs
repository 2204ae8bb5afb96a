import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  finalScore, firstLetters, itemLine, lessonProgress, nextUnpassed, penaltyPct, pickSelection, sourceKind,
} from '../../renderer/vl/dictationRules.js';
import { createDictationTab } from '../../renderer/vl/dictationTab.js';
import { initI18n } from '../../renderer/vl/i18nDom.js';
import { createPractice } from '../../renderer/vl/practice.js';
import { fakeHost, makeWindow, renderer, settle } from './support/page.mjs';

const i18nDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/base/i18n');
const dicts = {
  en: JSON.parse(fs.readFileSync(path.join(i18nDir, 'en.json'), 'utf8')),
  vi: JSON.parse(fs.readFileSync(path.join(i18nDir, 'vi.json'), 'utf8')),
};

const item = (id, over = {}) => ({
  id, title: `Video ${id}`, sourceKind: 'file', sourceUrl: `/m/${id}.mp4`, durationMs: 60000, lang: 'en',
  subOrigin: 'user_file', status: 'ready', errorMessage: null, createdAt: Date.UTC(2026, 0, id, 9),
  totalSegments: 3, doneSegments: 0, passedSegments: 0, avgScore: null, ...over,
});
const seg = (id, mediaId, idx, over = {}) => ({
  id, mediaId, idx, startMs: idx * 2000, endMs: idx * 2000 + 1500, text: `the quick brown fox ${id}`, translation: '',
  starred: false, box: 1, dueAt: null, attempts: 0, bestScore: null, lastScore: null, ...over,
});

// The practice window in a fake browser, English texts, with the Dictation tab shown.
async function openDictation({ media = [], segments = {}, handlers = {}, tools = { missing: [], dir: '/t' }, translateText } = {}) {
  const store = { media, segments };
  const host = fakeHost({
    settings_get: () => ({ lang: 'en' }),
    i18n_get: ({ lang }) => ({ lang: lang === 'vi' ? 'vi' : 'en', dict: dicts[lang === 'vi' ? 'vi' : 'en'], fallback: dicts.vi }),
    vl_sessions_list: () => [],
    vl_sentences_list: () => [],
    vl_media_due: () => [],
    vl_status: () => ({ tools }),
    vl_media_list: () => store.media,
    vl_media_segments: ({ mediaId }) => store.segments[mediaId] || [],
    vl_media_segment_audio: ({ id }) => [id, 1, 2],
    vl_media_delete: ({ id }) => {
      store.media = store.media.filter((m) => m.id !== id);
      return null;
    },
    vl_media_attempt: (a) => {
      const list = Object.values(store.segments).flat();
      const s = list.find((x) => x.id === a.segmentId);
      const pass = a.score >= 0.8;
      return { ...s, attempts: s.attempts + 1, bestScore: Math.max(s.bestScore ?? 0, a.score), lastScore: a.score, box: pass ? s.box + 1 : 1, starred: pass ? s.starred : true };
    },
    vl_media_translation: () => null,
    vl_local_ensure: () => 'http://127.0.0.1:9',
    ...handlers,
  });
  const html = fs.readFileSync(path.join(renderer, 'vl/practice.html'), 'utf8');
  const w = makeWindow({ html, host });
  w.load('vl/bridge.js');
  const alerts = [];
  const page = createPractice({
    bridge: w.bridge,
    doc: w.document,
    win: w,
    deps: {
      initI18n: (b) => initI18n(b, false),
      makeUrl: (bytes) => `blob:${[...bytes].join(',')}`,
      confirm: () => true,
      alert: (text) => alerts.push(text),
      createDictationTab: (ctx, root) => createDictationTab(ctx, root, { translateText }),
    },
  });
  const audio = w.document.getElementById('p-audio');
  audio.play = () => {
    audio.played = (audio.played || []).concat(audio.src);
    return Promise.resolve();
  };
  await page.start();
  page.showTab('dictation');
  await settle(10);
  const $ = (sel) => w.document.querySelector(sel);
  const $$ = (sel) => [...w.document.querySelectorAll(sel)];
  const click = async (sel) => {
    $(sel).dispatchEvent(new w.document.defaultView.Event('click'));
    await settle(10);
  };
  return { w, host, page, tab: page.dictation, store, alerts, audio, $, $$, click };
}

describe('dictation rules', () => {
  test('what a typed source is', () => {
    const cases = [
      ['https://www.example.com/watch?v=abc', null, 'youtube'],
      ['HTTP://example.com/clip.mp4', null, 'youtube'], // a direct media link is still a link
      ['C:\\Users\\me\\talk.ogg', null, 'file'],
      ['/home/me/talk.ogg', null, 'file'], // an absolute POSIX path
      ['talk.MKV', null, 'file'],
      ['notes/talk.ogg', null, 'youtube'],
      ['youtu.be/abc', null, 'youtube'],
      ['https://example.com/x', '/picked/file.mp4', 'file'],
    ];
    for (const [raw, picked, want] of cases) assert.equal(sourceKind(raw, picked), want, raw);
  });

  test('hints cost ten points each, at most eighty', () => {
    const cases = [[0, 0, 1], [1, 10, 0.9], [4, 40, 0.6], [8, 80, 0.2], [9, 80, 0.2], [20, 80, 0.2]];
    for (const [n, p, perfect] of cases) {
      assert.equal(penaltyPct(n), p);
      assert.ok(Math.abs(finalScore(1, n) - perfect) < 1e-9, `hints ${n}`);
    }
    assert.equal(finalScore(0.3, 5), 0);
  });

  test('first letters, progress, next unpassed and selection', () => {
    assert.equal(firstLetters('a cat extraordinarily Ängste'), 'a c__ e_____ Ä_____');
    const segs = [seg(1, 1, 0, { attempts: 1, bestScore: 0.9 }), seg(2, 1, 1, { attempts: 2, bestScore: 0.5 }), seg(3, 1, 2)];
    assert.deepEqual(lessonProgress(segs), { done: 2, total: 3, passed: 1 });
    assert.equal(nextUnpassed(segs, 1), 2);
    assert.equal(nextUnpassed(segs, 2), 1);
    assert.equal(nextUnpassed([seg(1, 1, 0, { bestScore: 0.8 })], 0), -1);
    const items = [item(3, { status: 'failed' }), item(2), item(1)];
    assert.equal(pickSelection(items, 1), 1);
    assert.equal(pickSelection(items, 9), 2);
    assert.equal(pickSelection([item(3, { status: 'preparing' })], null), 3);
    assert.equal(pickSelection([], 4), null);
    assert.equal(itemLine(item(1, { doneSegments: 2, totalSegments: 5, avgScore: 0.456 }), 'en'), '2/5 · 46%');
    assert.equal(itemLine(item(1), 'en'), '0/3 · —');
    assert.equal(itemLine(item(1, { status: 'failed', errorMessage: 'Preparation cancelled.' }), 'en'), 'Preparation cancelled.');
  });
});

describe('dictation tab', () => {
  test('lists items, selects the first ready one and shows its first segment', async () => {
    const { $, $$ } = await openDictation({
      media: [item(3, { status: 'preparing' }), item(2, { subOrigin: 'whisper' }), item(1, { status: 'failed', errorMessage: 'No speech segments found in this source.' })],
      segments: { 2: [seg(21, 2, 1), seg(20, 2, 0)] },
    });
    assert.deepEqual($$('.d-item .d-item-title').map((e) => e.textContent), ['Video 3', 'Video 2', 'Video 1']);
    assert.equal($('.d-item.is-on').dataset.id, '2');
    assert.deepEqual($$('.d-item .d-badge').map((e) => e.textContent), ['Preparing…', 'Whisper AI', 'Preparation failed']);
    assert.equal($$('.d-item .d-item-line')[2].textContent, 'No speech segments found in this source.');
    assert.equal($('.p-ex-counter').textContent, 'Sentence 1/2');
    assert.equal($('.d-range').textContent, '0.0s – 1.5s');
    assert.equal($('.d-head-count').textContent, 'Progress: 0/2 · Passed 0');
    assert.equal($('.d-prev').disabled, true);
  });

  test('missing tools are named with their folder', async () => {
    const { $ } = await openDictation({ tools: { missing: ['yt-dlp', 'whisper-cli'], dir: '/home/u/tools' } });
    assert.equal($('.d-warn').hidden, false);
    assert.equal($('.d-warn').textContent, 'Missing: yt-dlp, whisper-cli. Put them in /home/u/tools');
  });

  test('hints, their penalty, and a checked answer stored with its arguments', async () => {
    const { $, $$, click, host, w } = await openDictation({ media: [item(1)], segments: { 1: [seg(10, 1, 0), seg(11, 1, 1)] } });
    await click('[data-hint="wordCount"]');
    await click('[data-hint="nextWord"]');
    await click('[data-hint="nextWord"]');
    assert.deepEqual($$('.d-hint').map((e) => e.textContent), ['5 words', 'the quick …']);
    assert.equal($('.d-penalty').textContent, '3 hints used (-30%)');
    assert.equal($('[data-hint="wordCount"]').disabled, true);

    const field = $('.d-field');
    field.value = 'the quick brown';
    field.dispatchEvent(new w.document.defaultView.Event('input'));
    await click('.d-check');
    const [call] = host.commands('vl_media_attempt');
    const { score, ...rest } = call.args;
    assert.ok(Math.abs(score - 0.3) < 1e-9, `score ${score}`);
    assert.deepEqual(rest, { segmentId: 10, kind: 'dictation', inputText: 'the quick brown', hintsUsed: 3, missingWords: ['fox', '10'] });
    assert.equal($('.p-score-pct').textContent, '30%');
    assert.equal($('.p-sched').textContent, 'Score below 80% — automatically ★ starred for Review.');
    assert.equal($('.d-field').hasAttribute('readonly'), true);
    assert.equal($('.d-head-count').textContent, 'Progress: 1/2 · Passed 0');
    // A second check of the same result stores nothing.
    await click('.d-next');
    assert.equal($('.p-ex-counter').textContent, 'Sentence 2/2');
    assert.equal(host.commands('vl_media_attempt').length, 1);
  });

  test('a passed answer shows its score and no note; blank and Shift+Enter do not check', async () => {
    const { $, host, w } = await openDictation({ media: [item(1)], segments: { 1: [seg(10, 1, 0, { box: 2 })] } });
    const field = $('.d-field');
    const key = (shiftKey) => {
      const e = new w.document.defaultView.Event('keydown', { cancelable: true });
      Object.assign(e, { key: 'Enter', shiftKey });
      field.dispatchEvent(e);
    };
    field.value = '   ';
    key(false);
    field.value = 'the quick brown fox 10';
    key(true);
    await settle(10);
    assert.equal(host.commands('vl_media_attempt').length, 0);
    key(false);
    await settle(10);
    assert.equal(host.commands('vl_media_attempt').length, 1);
    assert.equal($('.p-score-pct').textContent, '100%');
    assert.equal($('.p-sched'), null);
  });

  test('prepare sends a file or a link, and follows only end events for the list', async () => {
    let nextId = 7;
    const { $, click, host, w, tab, store } = await openDictation({
      handlers: {
        vl_media_prepare: (a) => {
          store.media = [item(nextId, { status: 'preparing', title: a.source }), ...store.media];
          return nextId++;
        },
        vl_pick_media: () => '/home/me/talk.ogg',
        vl_pick_subtitle: () => '/home/me/talk.srt',
      },
    });
    await click('.d-file');
    await click('.d-sub');
    assert.equal($('.d-sub').textContent, 'talk.srt');
    assert.equal($('.d-sub-clear').hidden, false);
    $('.d-lang option[value="en"]').removeAttribute('selected');
    $('.d-lang option[value="vi"]').setAttribute('selected', '');
    await click('.d-prepare');
    assert.deepEqual(host.commands('vl_media_prepare')[0].args,
      { sourceKind: 'file', source: '/home/me/talk.ogg', subtitlePath: '/home/me/talk.srt', lang: 'vi' });
    assert.equal(tab.state.activePrepId, 7);
    assert.equal($('.d-prog').hidden, false);
    assert.equal($('.d-stage').textContent, 'Initializing…');

    // Typing clears the picked file: the same kind of text is now a link.
    $('.d-link').value = 'https://example.com/v.mp4';
    $('.d-link').dispatchEvent(new w.document.defaultView.Event('input'));
    await click('.d-sub-clear');
    await click('.d-prepare');
    assert.deepEqual(host.commands('vl_media_prepare')[1].args,
      { sourceKind: 'youtube', source: 'https://example.com/v.mp4', subtitlePath: null, lang: 'vi' });

    host.fire('vl-media-progress', { mediaId: 8, stage: 'whisper', percent: 65, warning: 'GPU failed, switched to CPU (slower).' });
    await settle();
    assert.equal($('.d-stage').textContent, 'Transcribing with Whisper…');
    assert.match($('.d-prog-fill').getAttribute('style'), /width:65%/);
    assert.equal($('.d-prog-warn').textContent, 'GPU failed, switched to CPU (slower).');
    const lists = host.commands('vl_media_list').length;
    host.fire('vl-media-progress', { mediaId: 8, stage: 'segment', percent: 92, warning: null });
    await settle();
    assert.equal(host.commands('vl_media_list').length, lists, 'a stage event does not reload');

    await click('.d-cancel');
    assert.deepEqual(host.commands('vl_media_cancel').map((c) => c.args), [{ id: 8 }]);

    store.media = store.media.map((m) => (m.id === 7 ? { ...m, status: 'ready' } : m));
    host.fire('vl-media-progress', { mediaId: 7, stage: 'done', percent: 100, warning: null });
    await settle(10);
    assert.equal($('.d-prog').hidden, true);
    assert.equal(tab.state.activePrepId, null);
    assert.equal(tab.state.selectedMediaId, 7);
    assert.ok(host.commands('vl_media_list').length > lists);
  });

  test('a refused preparation hides the box and alerts its text', async () => {
    const { $, click, alerts, w } = await openDictation({ handlers: { vl_media_prepare: () => Promise.reject('File not found: /x.mp4') } });
    $('.d-link').value = '/x.mp4';
    $('.d-link').dispatchEvent(new w.document.defaultView.Event('input'));
    await click('.d-prepare');
    assert.deepEqual(alerts, ['File not found: /x.mp4']);
    assert.equal($('.d-prog').hidden, true);
  });

  test('deleting the selected item selects the next ready one, then the empty view', async () => {
    const { $, $$, click, tab } = await openDictation({
      media: [item(3), item(2, { status: 'failed' }), item(1)],
      segments: { 3: [seg(30, 3, 0)], 1: [seg(10, 1, 0)] },
    });
    assert.equal(tab.state.selectedMediaId, 3);
    await click('.d-item.is-on .d-del');
    assert.equal(tab.state.selectedMediaId, 1);
    assert.equal($('.p-ex-counter').textContent, 'Sentence 1/1');
    await click('.d-item.is-on .d-del');
    assert.equal(tab.state.selectedMediaId, 2);
    await click('.d-item.is-on .d-del');
    assert.equal(tab.state.selectedMediaId, null);
    assert.equal($$('.d-item').length, 0);
    assert.match($('.d-items').textContent, /No videos yet/);
    assert.match($('.d-main').textContent, /Select a video on the left/);
  });

  test('playback from the cache at the chosen speed, Ctrl+Space replays', async () => {
    const { $, click, audio, w } = await openDictation({ media: [item(1)], segments: { 1: [seg(10, 1, 0)] } });
    $('#p-speed option[value="1"]').removeAttribute('selected');
    $('#p-speed option[value="0.75"]').setAttribute('selected', '');
    $('#p-speed').dispatchEvent(new w.document.defaultView.Event('change'));
    await click('.d-play');
    const e = new w.document.defaultView.Event('keydown', { cancelable: true });
    Object.assign(e, { key: ' ', code: 'Space', ctrlKey: true });
    w.document.dispatchEvent(e);
    await settle();
    assert.equal(e.defaultPrevented, true);
    assert.deepEqual(audio.played, ['blob:10,1,2', 'blob:10,1,2']);
    assert.equal(audio.playbackRate, 0.75);
  });

  test('translation: the server is released after success and after failure', async () => {
    let fail = false;
    const { $, click, host, w } = await openDictation({
      media: [item(1, { lang: 'vi' })],
      segments: { 1: [seg(10, 1, 0)] },
      translateText: async (server, text, from, to) => {
        if (fail) throw new Error('model down');
        return `${from}>${to}:${text}`;
      },
    });
    $('.d-field').value = 'x';
    $('.d-field').dispatchEvent(new w.document.defaultView.Event('input'));
    await click('.d-check');
    await click('.d-translate');
    assert.equal($('.p-meaning').textContent, 'Meaning: vi>en:the quick brown fox 10');
    assert.deepEqual(host.commands('vl_media_translation')[0].args, { id: 10, translation: 'vi>en:the quick brown fox 10' });
    fail = true;
    await click('.d-translate');
    assert.equal($('.p-error').textContent, 'Could not score (Gemma): model down');
    assert.equal(host.commands('vl_local_ensure').length, 2);
    assert.equal(host.commands('vl_local_release').length, 2);
  });
});
