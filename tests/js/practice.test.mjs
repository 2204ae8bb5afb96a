import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { createPlayerJump } from '../../renderer/vl/playerJump.js';
import { createPractice } from '../../renderer/vl/practice.js';
import { PracticeAudio } from '../../renderer/vl/practiceAudio.js';
import { dueRows, reviewQueue, segmentToRow } from '../../renderer/vl/reviewQueue.js';
import { dateLabels, gridLines, listenChart, scoreChart } from '../../renderer/vl/statsCharts.js';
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
async function openPractice({ db = {}, handlers = {}, deps = {} } = {}) {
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

const click = (w, el) => el.dispatchEvent(new w.document.defaultView.Event('click', { bubbles: true }));

describe('Listen tab', () => {
  test('no sessions: the empty state and no delete', async () => {
    const { $ } = await openPractice();
    assert.equal($('#p-sessions .p-empty div').textContent, 'p.empty.sessions');
    assert.equal($('#p-session-delete').hasAttribute('disabled'), true);
    assert.equal($('#p-write .p-empty div').textContent, 'p.ex.empty');
  });

  test('entries: labels, titles, play and jump buttons; Write and Speak get the rows with audio', async () => {
    const rows = [
      sentence(1, 3, { hasAudio: false }),
      sentence(2, 3, { sourceUrl: 'https://v.example/a', mediaTime: 12.5 }),
      sentence(3, 3),
    ];
    const { $$, page } = await openPractice({
      db: { sessions: [session(3, { kind: 'practice', title: null, sourceUrl: 'https://v.example/a', sentenceCount: 3 })], sentences: { 3: rows } },
    });
    const entry = $$('.p-session')[0];
    assert.equal(entry.getAttribute('title'), 'https://v.example/a');
    assert.equal(entry.querySelector('.p-kind').textContent, 'p.session.practice');
    assert.equal(entry.querySelector('.p-session-title').textContent, 'p.session.untitled');
    const plays = $$('.p-sentence .p-play');
    assert.deepEqual(plays.map((b) => [b.hasAttribute('disabled'), b.getAttribute('title')]),
      [[true, 'p.noAudio'], [false, 'p.play'], [false, 'p.play']]);
    assert.deepEqual($$('.p-sentence').map((e) => !!e.querySelector('.p-jump')), [false, true, false]);
    assert.deepEqual(page.write.queue.map((r) => r.id), [2, 3]);
    assert.deepEqual(page.speak.queue.map((r) => r.id), [2, 3]);
  });

  test('star: the entry is redrawn from the answered row and the due items recounted', async () => {
    const { $, w, host, store } = await openPractice({
      db: { sessions: [session(1, { sentenceCount: 1 })], sentences: { 1: [sentence(4, 1)] } },
      handlers: { vl_sentence_star: ({ id, starred }) => sentence(id, 1, { starred, dueAt: 5 }) },
    });
    store.due = [sentence(4, 1, { starred: true })];
    click(w, $('.p-star'));
    await settle();
    assert.deepEqual(host.commands('vl_sentence_star')[0].args, { id: 4, starred: true });
    assert.match($('.p-star').className, /is-on/);
    assert.equal($('.p-star').getAttribute('title'), 'p.unstar');
    assert.equal($('#p-due-badge').textContent, '1');
    assert.equal($('#p-due-badge').hidden, false);
  });

  test('delete: asks, deletes, chooses the next session and recounts', async () => {
    let asked = null;
    const { $, w, host, store, page } = await openPractice({
      db: { sessions: [session(2), session(1)], sentences: { 1: [sentence(9, 1)] } },
      handlers: { vl_session_delete: ({ id }) => { store.sessions = store.sessions.filter((x) => x.id !== id); return null; } },
      deps: { confirm: (text) => (asked = text, true) },
    });
    click(w, $('.p-session[data-id="2"]'));
    await settle();
    assert.equal(page.listen.state.userPicked, true);
    click(w, $('#p-session-delete'));
    await settle();
    assert.equal(asked, 'p.session.deleteConfirm');
    assert.deepEqual(host.commands('vl_session_delete')[0].args, { id: 2 });
    assert.equal(page.listen.state.selectedSession, 1);
    assert.equal(page.listen.state.userPicked, false);
    assert.equal($('.p-src').textContent, 'line 9');
    assert.ok(host.commands('vl_sentences_list').filter((c) => c.args.query.due).length >= 2);
  });

  test('hide translation blurs the list', async () => {
    const { $, w } = await openPractice({ db: { sessions: [session(1)], sentences: { 1: [sentence(1, 1)] } } });
    $('#p-hide-tr').checked = true;
    $('#p-hide-tr').dispatchEvent(new w.document.defaultView.Event('change'));
    assert.equal($('#p-sentences').classList.contains('is-hide-tr'), true);
  });
});

describe('live append', () => {
  test('a new session is chosen unless the user picked one', async () => {
    const { host, store, page, $$ } = await openPractice({ db: { sessions: [session(1)], sentences: { 1: [] } } });
    store.sessions = [session(5, { sentenceCount: 1 }), session(1)];
    store.sentences[5] = [sentence(50, 5)];
    host.fire('vl-sentence-added', sentence(50, 5));
    await settle();
    assert.equal(page.listen.state.selectedSession, 5);
    assert.deepEqual($$('.p-src').map((e) => e.textContent), ['line 50']);

    page.listen.select(1);
    await settle();
    store.sessions = [session(6, { sentenceCount: 1 }), ...store.sessions];
    host.fire('vl-sentence-added', sentence(60, 6));
    await settle();
    assert.equal(page.listen.state.selectedSession, 1, 'a picked session stays');
    assert.equal($$('.p-session').length, 3);
  });

  test('a line of the chosen session is appended, counted and handed to the exercises', async () => {
    const { host, page, $, $$ } = await openPractice({
      db: { sessions: [session(1, { sentenceCount: 2 })], sentences: { 1: [sentence(1, 1), sentence(2, 1)] } },
    });
    page.write.go(1);
    host.fire('vl-sentence-added', sentence(3, 1));
    await settle();
    assert.deepEqual($$('.p-src').map((e) => e.textContent), ['line 1', 'line 2', 'line 3']);
    assert.match($('.p-session-meta').textContent, /p\.session\.sentences/);
    assert.equal(page.listen.state.sessions[0].sentenceCount, 3);
    assert.deepEqual(page.write.queue.map((r) => r.id), [1, 2, 3]);
    assert.equal(page.write.index, 1, 'the row shown stays');
    host.fire('vl-sentence-added', sentence(4, 1, { hasAudio: false }));
    await settle();
    assert.deepEqual(page.speak.queue.map((r) => r.id), [1, 2, 3]);
  });
});

test('a long session is drawn a screenful first; a line added meanwhile lands once, at the end', async () => {
  const rows = Array.from({ length: 300 }, (_, i) => sentence(i + 1, 1));
  const { $$, host } = await openPractice({ db: { sessions: [session(1, { sentenceCount: 300 })], sentences: { 1: rows } } });
  const drawnNow = $$('.p-sentence').length;
  assert.ok(drawnNow > 0 && drawnNow < 300, `${drawnNow} rows at first`);
  host.fire('vl-sentence-added', sentence(301, 1));
  for (let waited = 0; $$('.p-sentence').length < 301 && waited < 5000; waited += 20) {
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => setTimeout(r, 120));
  const ids = $$('.p-sentence').map((e) => Number(e.dataset.id));
  assert.deepEqual(ids, Array.from({ length: 301 }, (_, i) => i + 1));
});

describe('Review tab', () => {
  const seg = segment(7, 2, { text: 'xin chao ban' });
  test('due sentences then due segments; writing leaves out rows without audio, speaking keeps them', async () => {
    const { $, w, page, host } = await openPractice({
      db: {
        due: [sentence(7, 1, { starred: true, hasAudio: false }), sentence(8, 1, { starred: true })],
        mediaDue: [seg],
        media: [{ id: 2, lang: 'vi' }, { id: 3, lang: 'en' }],
      },
    });
    assert.equal($('#p-due-badge').textContent, '3');
    click(w, $('[data-tab="review"]'));
    await settle();
    assert.equal($('#p-review-due').textContent, 'p.review.due');
    assert.deepEqual(page.review.queue.map((r) => [r.isMediaSegment ? 'm' : 's', r.id]), [['s', 8], ['m', 7]]);
    const mapped = page.review.queue[1];
    assert.equal(mapped.lang, 'vi', 'a segment keeps its lesson language');
    click(w, $('[data-review-mode="speaking"]'));
    await settle();
    assert.equal(page.review.mode, 'speaking');
    assert.deepEqual(page.review.queue.map((r) => r.id), [7, 8, 7]);
    assert.ok(host.commands('vl_media_list').length >= 1);
  });

  test('nothing due: the badge hides and the review shows its empty state', async () => {
    const { $, w } = await openPractice();
    assert.equal($('#p-due-badge').hidden, true);
    click(w, $('[data-tab="review"]'));
    await settle();
    assert.equal($('#p-review .p-empty div').textContent, 'p.review.none');
  });

  test('a missing media command leaves the sentences and shows its text', async () => {
    const { $, w, page } = await openPractice({
      db: { due: [sentence(8, 1, { starred: true })] },
      handlers: { vl_media_due: undefined },
    });
    click(w, $('[data-tab="review"]'));
    await settle();
    assert.deepEqual(page.review.queue.map((r) => r.id), [8]);
    assert.equal($('#p-toast').textContent, 'Command vl_media_due not found');
  });
});

describe('review rows', () => {
  test('a due segment as a review row', () => {
    const r = segmentToRow(segment(3, 9, { startMs: 1500, endMs: 1000, dueAt: null, bestScore: 0.4 }), 'vi');
    assert.deepEqual(r, {
      id: 3, sessionId: 9, lang: 'vi', text: 'seg 3', translation: '', hasAudio: true, audioMs: 0, mediaTime: 1.5,
      sourceUrl: null, createdAt: 0, starred: true, box: 2, dueAt: null, attempts: 1, avgScore: 0.4, isMediaSegment: true,
    });
    assert.equal(segmentToRow(segment(3, 9)).lang, 'en', 'an unknown lesson reads as English');
    const due = dueRows([sentence(1, 1, { hasAudio: false })], [segment(1, 4)], (id) => (id === 4 ? 'vi' : null));
    assert.deepEqual(due.map((x) => [x.isMediaSegment === true, x.lang]), [[false, 'en'], [true, 'vi']]);
    assert.equal(reviewQueue(due, 'dictation').length, 1);
    assert.equal(reviewQueue(due, 'speaking').length, 2);
  });
});

describe('playback', () => {
  test('caches by kind and identity: a reused id never plays the deleted row; speed follows at once', async () => {
    const fetched = [];
    const bridge = {
      sentenceAudio: async (id) => (fetched.push(['s', id]), id === 9 ? null : new Uint8Array([id])),
      mediaSegmentAudio: async (id) => (fetched.push(['m', id]), new Uint8Array([100 + id])),
    };
    const el = { playbackRate: 1, play: () => Promise.resolve() };
    let n = 0;
    const audio = new PracticeAudio({ bridge, audio: el, makeUrl: (b) => `blob:${b[0]}:${++n}` });
    const a = sentence(1, 1);
    assert.equal(await audio.play(a), true);
    const first = el.src;
    await audio.play(a);
    assert.equal(el.src, first, 'a second play uses the cache');
    await audio.play(sentence(1, 1, { createdAt: 99_999 }));
    assert.notEqual(el.src, first, 'same id, new row: fetched again');
    await audio.play(segmentToRow(segment(1, 2)));
    await audio.playSegment(segment(1, 2));
    assert.deepEqual(fetched, [['s', 1], ['s', 1], ['m', 1]]);
    assert.equal(await audio.play(sentence(9, 1)), false, 'no audio: nothing plays');
    audio.setRate(0.75);
    assert.equal(el.playbackRate, 0.75);
    await audio.play(a);
    assert.equal(el.playbackRate, 0.75);
  });

  test('the speed selector sets the rate of the sound now playing', async () => {
    const { $, w, audio } = await openPractice();
    $('#p-speed option[value="0.5"]').setAttribute('selected', '');
    for (const o of w.document.querySelectorAll('#p-speed option')) if (o.value !== '0.5') o.removeAttribute('selected');
    $('#p-speed').dispatchEvent(new w.document.defaultView.Event('change'));
    assert.equal(audio.playbackRate, 0.5);
  });
});

describe('jump to the player', () => {
  function player({ hookedAfter = 0, url = 'https://v.example/a', openFails = null } = {}) {
    let clock = 0;
    let asks = 0;
    const calls = [];
    const bridge = {
      playerInfo: async () => {
        asks += 1;
        calls.push(['info', clock]);
        return { url, hooked: asks > hookedAfter };
      },
      openPlayer: async (u) => {
        calls.push(['open', u]);
        if (openFails) throw openFails;
      },
      playerControl: (cmd) => calls.push(['control', cmd, clock]),
    };
    const jump = createPlayerJump(bridge, { sleep: async (ms) => { clock += ms; }, now: () => clock });
    return { jump, calls };
  }
  const row = (mediaTime) => sentence(1, 1, { sourceUrl: 'https://v.example/a', mediaTime });

  test('hooked already: seeks at once 0.3 s early, never below 0', async () => {
    for (const [t, want] of [[12.5, 12.2], [0.2, 0]]) {
      const { jump, calls } = player();
      assert.deepEqual(await jump(row(t)), { ok: true });
      assert.deepEqual(calls, [['info', 0], ['control', { action: 'seek', time: want, play: true }, 0]]);
    }
  });

  test('elsewhere: opens the page and asks every 300 ms; gives up silently after 15 s', async () => {
    let { jump, calls } = player({ hookedAfter: 3 });
    assert.deepEqual(await jump(row(10)), { ok: true });
    assert.deepEqual(calls.map((c) => c[0]), ['info', 'open', 'info', 'info', 'info', 'control']);
    assert.deepEqual(calls.filter((c) => c[0] === 'info').map((c) => c[1]), [0, 300, 600, 900]);
    ({ jump, calls } = player({ hookedAfter: 1e9 }));
    assert.deepEqual(await jump(row(10)), { ok: false });
    assert.equal(calls.filter((c) => c[0] === 'control').length, 0);
    assert.ok(calls.at(-1)[1] <= 15000);
    ({ jump, calls } = player({ url: 'https://other' }));
    assert.deepEqual(await jump(row(10)), { ok: false }, 'hooked on another page is no hook');
  });

  test('a player that cannot be opened ends the jump with its error; rows without a moment do nothing', async () => {
    const { jump, calls } = player({ hookedAfter: 1e9, openFails: 'Command vl_player_navigate not found' });
    assert.deepEqual(await jump(row(3)), { ok: false, error: 'Command vl_player_navigate not found' });
    assert.ok(calls.length < 5);
    assert.deepEqual(await jump(sentence(2, 1)), { ok: false });
  });
});

describe('statistics charts', () => {
  const day = (i, over = {}) => ({ day: `2024-03-${String(i + 1).padStart(2, '0')}`, listenMinutes: 0, sentences: 0, attempts: 0, dictationAvg: null, speakingAvg: null, ...over });
  const days = Array.from({ length: 30 }, (_, i) => day(i));

  test('an idle month: maximum label 1.0 and no bar height', () => {
    const c = listenChart(days);
    assert.equal(c.maxLabel, '1.0');
    assert.ok(c.bars.every((b) => b.h === 0 && b.y === 160));
    assert.deepEqual(gridLines().map((g) => [g.y, g.dashed]), [[10, true], [85, true], [160, false]]);
    assert.deepEqual(dateLabels(days).map((l) => [l.text, l.anchor, Math.round(l.x * 100) / 100, l.y]),
      [['03-01', 'start', 30, 176], ['03-16', 'middle', 283.17, 176], ['03-30', 'end', 520, 176]]);
  });

  test('bars: listening against the busiest day; scores side by side, a missing average draws nothing', () => {
    const d = days.slice();
    d[0] = day(0, { listenMinutes: 4 });
    d[1] = day(1, { listenMinutes: 2, speakingAvg: 0.5 });
    d[2] = day(2, { dictationAvg: 1, speakingAvg: 0 });
    const l = listenChart(d);
    assert.equal(l.maxLabel, '4.0');
    const slot = 490 / 30;
    assert.deepEqual([l.bars[1].x, l.bars[1].w, l.bars[1].h, l.bars[1].y], [30 + slot + 2, slot - 4, 75, 85]);
    const s = scoreChart(d);
    assert.deepEqual(s.bars.map((b) => [b.kind, b.day.slice(8), b.h, b.pct]), [
      ['speak', '02', 75, 50], ['write', '03', 150, 100], ['speak', '03', 0, 0],
    ]);
    const w = (slot - 4) / 2;
    assert.equal(s.bars[0].x, 30 + slot + 2 + w, 'speaking stands in the second place');
  });

  test('the tab draws cards, two charts and the lists, with grey and coloured badges', async () => {
    const stats = {
      days: days.map((x, i) => (i === 29 ? { ...x, listenMinutes: 2.25, sentences: 3, speakingAvg: 0.9 } : x)),
      hardest: [{ ...sentence(1, 1), avgScore: 0.8, attempts: 2 }, { ...sentence(2, 1), avgScore: null, attempts: 0 }],
      mediaVideosLearned: 1,
      mediaVideoStats: [{ mediaId: 1, title: 'Lesson', totalSegments: 10, doneSegments: 2, avgScore: null }, { mediaId: 2, title: 'B', totalSegments: 1, doneSegments: 1, avgScore: 0.799 }],
      totalListenMinutes: 12.345, totalSentences: 3, totalAttempts: 4, starred: 1, due: 0, streakDays: 2,
      topMissedWords: [{ word: 'cat', count: 3 }],
    };
    const { $, $$, w } = await openPractice({ handlers: { vl_stats: () => stats } });
    click(w, $('[data-tab="stats"]'));
    await settle();
    assert.deepEqual($$('.p-figure-val').map((e) => e.textContent), ['12.3', '3', '1', '4', '1', '0', '2']);
    assert.equal($$('svg.p-chart').length, 2);
    assert.equal($$('.p-bar-listen').length, 30);
    assert.equal($$('.p-bar-speak').length, 1);
    assert.equal($$('.p-bar-write').length, 0);
    assert.deepEqual($$('.p-badge').map((b) => [b.textContent, b.className]), [
      ['—', 'p-badge is-none'], ['80%', 'p-badge is-good'], ['p.stats.avg', 'p-badge is-good'], ['p.stats.avg', 'p-badge is-low'],
    ]);
    assert.match($('.p-chip.is-missed').textContent, /^cat \(p\.stats\.missedCount\)$/);
  });
});
