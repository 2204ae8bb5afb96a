import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parseHTML } from 'linkedom';

import { Exercise } from '../../renderer/vl/exercise.js';
import { segmentToRow } from '../../renderer/vl/reviewQueue.js';

const row = (id, over = {}) => ({
  id, sessionId: 1, lang: 'en', text: 'the cat sat', translation: 'con meo ngoi', hasAudio: true, audioMs: 900,
  mediaTime: null, sourceUrl: null, createdAt: 100 + id, starred: true, box: 2, dueAt: 0, attempts: 0, avgScore: null, ...over,
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// An exercise over a fake program, microphone and transcriber.
function make({ mode = 'dictation', review = false, bridge = {}, mic = {}, transcribe } = {}) {
  const { document } = parseHTML('<!doctype html><html><body><div id="root"></div></body></html>');
  const calls = [];
  const env = {
    doc: document,
    bridge: {
      attemptAdd: async (a) => (calls.push(['attemptAdd', a]), { ...row(a.sentenceId), box: a.score >= 0.8 ? 3 : 1, attempts: 1 }),
      mediaAttemptAdd: async (a) => (calls.push(['mediaAttemptAdd', a]), { id: a.segmentId, box: 4, dueAt: 99, starred: true, attempts: 5 }),
      offlineEnsure: async (live) => (calls.push(['offlineEnsure', live]), 'http://127.0.0.1:1'),
      offlineRelease: () => calls.push(['offlineRelease']),
      ...bridge,
    },
    audio: { play: async (r) => calls.push(['play', r.id]), playUrl: (u) => calls.push(['playUrl', u]) },
    refreshDue: () => calls.push(['refreshDue']),
    reloadReview: () => calls.push(['reloadReview']),
    transcribe: transcribe || (async (server, samples, rate, lang) => (calls.push(['transcribe', server, samples.length, rate, lang]), 'the cat sat')),
    makeUrl: () => 'blob:voice',
    mic: { sampleRate: 16000, record: async () => new Float32Array(1600), stop: () => calls.push(['mic.stop']), ...mic },
  };
  const ex = new Exercise(document.getElementById('root'), { mode, review }, env);
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  return { ex, calls, $, $$, document, named: (n) => calls.filter((c) => c[0] === n) };
}

describe('exercise', () => {
  test('queue: the row shown stays shown by kind and id; another queue starts over', () => {
    const { ex, $ } = make();
    ex.setQueue([row(1), row(2), row(3)]);
    ex.go(1);
    ex.draft = 'typed';
    ex.setQueue([row(0), row(1), row(2), row(3)]);
    assert.equal(ex.index, 2);
    assert.equal(ex.draft, 'typed');
    assert.equal($('.p-ex-counter').textContent, 'p.ex.counter', 'texts are looked up by key');
    // A media segment with the same id is another row.
    ex.setQueue([segmentToRow({ id: 2, mediaId: 9, startMs: 0, endMs: 1000, text: 'x', translation: '', starred: true, box: 1, dueAt: 5, attempts: 0, bestScore: null })]);
    assert.equal(ex.index, 0);
    assert.equal(ex.draft, '');
    ex.setQueue([]);
    assert.equal($('.p-empty div').textContent, 'p.ex.empty');
  });

  test('Previous and Next: bounds, the highlighted Next, playing the new row; Review reloads', async () => {
    const { ex, $, named } = make();
    ex.setQueue([row(1), row(2)]);
    assert.equal($('.p-ex-prev').hasAttribute('disabled'), true);
    ex.go(1);
    await Promise.resolve();
    assert.deepEqual(named('play').map((c) => c[1]), [2]);
    assert.equal($('.p-ex-next').hasAttribute('disabled'), true, 'no Next on the last row');
    await ex.check(ex.current(), 'the cat', false);
    assert.match($('.p-ex-next').className, /vl-btn-primary/);

    const r = make({ review: true });
    r.ex.setQueue([row(1)]);
    assert.equal(r.$('.p-ex-next').hasAttribute('disabled'), false, 'Review keeps Next on its last row');
    r.ex.go(1);
    assert.equal(r.named('reloadReview').length, 1);
    assert.equal(r.named('play').length, 0);
  });

  test('dictation: blank answers are not scored; Show answer scores what was typed', async () => {
    const { ex, $, $$, named, document } = make();
    ex.setQueue([row(7)]);
    const field = $('textarea');
    const Ev = document.defaultView.KeyboardEvent || document.defaultView.Event;
    const enter = (shift) => {
      const e = new Ev('keydown', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'key', { value: 'Enter' });
      Object.defineProperty(e, 'shiftKey', { value: shift });
      field.dispatchEvent(e);
      return e;
    };
    field.value = '   ';
    enter(false);
    await ex.check(ex.current(), '', false);
    assert.equal(named('attemptAdd').length, 0);
    field.value = 'the cat';
    const shifted = enter(true);
    assert.equal(shifted.defaultPrevented, false, 'Shift+Enter makes a new line');
    assert.equal(named('attemptAdd').length, 0);

    $('.p-ex-give').dispatchEvent(new document.defaultView.Event('click'));
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(named('attemptAdd')[0][1], { sentenceId: 7, kind: 'dictation', inputText: '', score: 0 });
    assert.deepEqual($$('.p-chip').map((c) => [c.textContent, c.className]), [
      ['the', 'p-chip is-missing'], ['cat', 'p-chip is-missing'], ['sat', 'p-chip is-missing'],
    ]);
    assert.equal($('.p-score-pct').textContent, '0%');
    assert.equal($('textarea').hasAttribute('readonly'), true);
    assert.equal($('.p-ex-check'), null, 'only the field stays');
    assert.equal(named('refreshDue').length, 1);
    await ex.check(ex.current(), 'the cat sat', false);
    assert.equal(named('attemptAdd').length, 1, 'a shown result is final');
  });

  test('dictation: one answer stores one attempt even when sent twice while storing', async () => {
    const slow = deferred();
    const stored = [];
    const { ex, $$, $ } = make({ bridge: { attemptAdd: (a) => (stored.push(a), slow.promise) } });
    ex.setQueue([row(3)]);
    const first = ex.check(ex.current(), 'the bat sat', false);
    const second = ex.check(ex.current(), 'the bat sat', false);
    ex.go(1);
    assert.equal(ex.busy, 'scoring');
    slow.resolve(row(3, { box: 1 }));
    await Promise.all([first, second]);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].score, 2 / 3);
    assert.equal(ex.index, 0, 'no moving while storing');
    assert.deepEqual($$('.p-chip').map((c) => c.textContent), ['the', 'bat', 'cat', 'sat']);
    assert.equal($('.p-score-line').textContent, 'p.ex.score');
  });

  test('Review: the schedule message after a pass and after a failure', async () => {
    const { ex, $ } = make({ review: true });
    ex.setQueue([row(1), row(2)]);
    await ex.check(ex.current(), 'the cat sat', false);
    assert.equal($('.p-sched').className, 'p-sched is-pass');
    assert.equal($('.p-sched').textContent, 'p.ex.passed');
    ex.go(1);
    await ex.check(ex.current(), 'dog', false);
    assert.equal($('.p-sched').textContent, 'p.ex.failed');
  });

  test('a media segment stores a media attempt with its missed words and takes back its schedule', async () => {
    const { ex, named } = make({ review: true });
    const seg = segmentToRow({ id: 4, mediaId: 2, startMs: 1000, endMs: 2500, text: 'the cat sat', translation: '', starred: true, box: 3, dueAt: 10, attempts: 2, bestScore: 0.5 }, 'en');
    ex.setQueue([seg]);
    await ex.check(ex.current(), 'the dog', false);
    assert.deepEqual(named('mediaAttemptAdd')[0][1], {
      segmentId: 4, kind: 'dictation', inputText: 'the dog', score: 1 / 3, hintsUsed: 0, missingWords: ['cat', 'sat'],
    });
    assert.equal(named('attemptAdd').length, 0);
    const updated = ex.result.updated;
    assert.deepEqual([updated.box, updated.dueAt, updated.starred, updated.attempts, updated.isMediaSegment, updated.text],
      [4, 99, true, 5, true, 'the cat sat']);
  });
});

describe('speaking', () => {
  test('records, transcribes in the row language, scores, stores and releases the model once', async () => {
    const rec = deferred();
    const { ex, named, $, calls } = make({ mode: 'speaking', mic: { record: (ms) => (rec.ms = ms, rec.promise) } });
    ex.setQueue([row(5, { lang: 'vi', text: 'xin chào' })]);
    assert.equal($('.p-rec').textContent, 'p.ex.record');
    const run = ex.toggleRecord(ex.current());
    assert.equal(ex.busy, 'recording');
    assert.equal(rec.ms, 20000);
    assert.match($('.p-rec').className, /is-recording/);
    ex.toggleRecord(ex.current());
    assert.equal(named('mic.stop').length, 1, 'a second press stops the recorder');
    ex.go(1);
    assert.equal(ex.index, 0, 'no moving while recording');
    rec.resolve(new Float32Array(3200));
    await run;
    assert.deepEqual(named('offlineEnsure')[0], ['offlineEnsure', false]);
    assert.deepEqual(named('transcribe')[0].slice(2), [3200, 16000, 'vi']);
    assert.deepEqual(named('attemptAdd')[0][1], { sentenceId: 5, kind: 'speaking', inputText: 'the cat sat', score: 0 });
    assert.equal(named('offlineRelease').length, 1);
    assert.ok(calls.findIndex((c) => c[0] === 'offlineRelease') > calls.findIndex((c) => c[0] === 'attemptAdd'));
    assert.equal(ex.busy, null);
    assert.equal($('.p-heard').textContent, 'p.ex.heard');
    assert.equal(ex.result.myVoiceUrl, 'blob:voice');
    assert.ok($('.p-myvoice'));
  });

  test('a refused microphone shows its error and releases nothing', async () => {
    const { ex, named, $ } = make({ mode: 'speaking', mic: { record: async () => { throw new Error('NotAllowedError'); } } });
    ex.setQueue([row(5)]);
    await ex.toggleRecord(ex.current());
    assert.equal(ex.result.error, 'p.ex.micError');
    assert.equal($('.p-error').textContent, 'p.ex.micError');
    assert.equal(named('offlineEnsure').length, 0);
    assert.equal(named('offlineRelease').length, 0);
    assert.equal(ex.busy, null);
  });

  test('a failing model or transcription is shown with the recording kept, and the model released once', async () => {
    for (const [what, opts] of [
      ['transcription', { transcribe: async () => { throw new Error('HTTP 500'); } }],
      ['model server', { bridge: { offlineEnsure: async () => { throw 'Command vl_local_ensure not found'; } } }],
    ]) {
      const { ex, named } = make({ mode: 'speaking', ...opts });
      ex.setQueue([row(5)]);
      await ex.toggleRecord(ex.current());
      assert.equal(ex.result.error, 'p.ex.gemmaError', what);
      assert.equal(ex.result.myVoiceUrl, 'blob:voice', what);
      assert.equal(named('attemptAdd').length, 0, what);
      assert.equal(named('offlineRelease').length, 1, what);
    }
  });

  test('hidden text is blurred until the result', async () => {
    const { ex, $, document: d } = make({ mode: 'speaking' });
    ex.setQueue([row(5)]);
    const sw = $('.p-switch-input');
    sw.checked = true;
    sw.dispatchEvent(new d.defaultView.Event('change'));
    assert.equal($('.p-say').className, 'p-say is-hidden');
    await ex.toggleRecord(ex.current());
    assert.equal($('.p-say').className, 'p-say');
  });
});
