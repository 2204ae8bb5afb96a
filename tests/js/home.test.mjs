import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createHome } from '../../renderer/app/home.js';
import {
  blockReason, clockText, costText, initialEngine, keyHint, lagText, paidSoFar, pushLag, sentenceRecord,
} from '../../renderer/app/home-rules.js';
import { wavBytes } from '../../renderer/vl/wav.js';
import { fakeHost, mainPageHtml, makeWindow, settle, shellHandlers } from './support/page.mjs';

const fmt = (key, vars) => (vars ? `${key}${JSON.stringify(vars)}` : key);

describe('home rules', () => {
  test('figures: elapsed clock, cost per online minute, mean delay of the last 50 samples', () => {
    assert.equal(clockText(0), '0:00');
    assert.equal(clockText(61_999), '1:01');
    assert.equal(clockText(3_600_000), '60:00');
    assert.equal(costText(0), '$0.00');
    assert.equal(costText(90_000), '$0.05');
    // Two streams live for 90 s each cost twice.
    assert.equal(costText(paidSoFar(0, { them: 0, me: 0 }, true, 90_000)), '$0.10');
    assert.equal(paidSoFar(5000, { them: 0 }, false, 90_000), 5000, 'the on-device engine costs nothing');
    const lags = [];
    assert.equal(lagText(lags), '—');
    pushLag(lags, -300);
    pushLag(lags, 1000);
    assert.equal(lagText(lags), '0.5s', 'a negative delay counts as 0');
    for (let i = 0; i < 60; i++) pushLag(lags, 2000);
    assert.equal(lags.length, 50);
    assert.equal(lagText(lags), '2.0s');
  });

  test('why starting is blocked', () => {
    const ai = (over = {}) => ({
      default: 'openai',
      providers: [{ id: 'openai', name: 'OpenAI', hasKey: false }, { id: 'gemini', name: 'Gemini', hasKey: true }],
      local: { ready: false, missing: ['model', 'mmproj'] },
      appInstalled: true,
      ...over,
    });
    const keyed = ai({ providers: [{ id: 'openai', hasKey: true }] });
    const cases = [
      [{ ai: null, aiError: 'boom', engine: 'online' }, 'vl.ai.bad{"msg":"boom"}'],
      [{ ai: null, aiError: '', engine: 'online' }, ''],
      [{ ai: ai(), aiError: '', engine: null }, 'vl.hero.pick'],
      [{ ai: keyed, aiError: '', engine: 'online' }, ''],
      [{ ai: ai(), aiError: '', engine: 'online' }, 'vl.ai.no_key'],
      [{ ai: ai({ appInstalled: false }), aiError: '', engine: 'online' }, 'vl.ai.no_key vl.ai.need_app'],
      [{ ai: ai(), aiError: '', engine: 'offline' }, 'vl.ai.no_local{"list":"model, mmproj"}'],
      [{ ai: ai({ local: { ready: true, missing: [] } }), aiError: '', engine: 'offline' }, ''],
    ];
    for (const [input, want] of cases) assert.equal(blockReason(input, fmt), want, JSON.stringify(input));
  });

  test('engine at start-up, and the shortcut hint', () => {
    assert.equal(initialEngine('offline', { default: 'openai' }), 'offline');
    assert.equal(initialEngine('bogus', { default: 'openai' }), 'online');
    assert.equal(initialEngine(null, { default: 'local' }), 'offline');
    assert.equal(initialEngine(null, { default: 'gemini' }), null);
    assert.equal(initialEngine(null, null), null);
    assert.equal(keyHint([{ id: 'toggle', accel: 'Ctrl+Alt+KeyT', status: 'ok' }]), 'Ctrl+Alt+T');
    assert.equal(keyHint([{ id: 'toggle', accel: 'Ctrl+Digit5', status: 'ok' }]), 'Ctrl+5');
    assert.equal(keyHint([{ id: 'toggle', accel: 'Ctrl+Alt+KeyT', status: 'taken' }]), '');
  });

  test('what a finished line stores', () => {
    const line = { source: '  Hello there ', translated: ' Xin chào ' };
    const clip = { samples: new Float32Array(8000), sampleRate: 16000, startedAt: 10_200 };
    const pcm = { mediaTimeAt: (at) => (at === 10_200 ? 5.2 : null) };
    const base = { sessionId: 7, stream: 'them', line, clip: null, saveAudio: false, source: 'system', pcm: null };
    const rec = (over) => sentenceRecord({ ...base, ...over }, wavBytes);
    const wav = wavBytes(clip.samples, 16000);
    const cases = [
      ['online line', {}, { sessionId: 7, lang: 'en', text: 'Hello there', translation: 'Xin chào', audio: null, audioMs: 0, mediaTime: null }],
      ['no session open', { sessionId: null }, null],
      ['blank texts', { line: { source: '  ', translated: '\n' } }, null],
      ['practice, on-device: audio, length and media time',
        { clip, saveAudio: true, source: 'player', pcm },
        { sessionId: 7, lang: 'en', text: 'Hello there', translation: 'Xin chào', audio: wav, audioMs: 500, mediaTime: 5.2 }],
      ['call, on-device: length without audio', { clip },
        { sessionId: 7, lang: 'en', text: 'Hello there', translation: 'Xin chào', audio: null, audioMs: 500, mediaTime: null }],
      ['my own voice is never kept', { stream: 'me', clip, saveAudio: true, source: 'player', pcm },
        { sessionId: 7, lang: 'vi', text: 'Hello there', translation: 'Xin chào', audio: null, audioMs: 500, mediaTime: null }],
      ['media time 0 stays 0', { clip, source: 'player', pcm: { mediaTimeAt: () => 0 } },
        { sessionId: 7, lang: 'en', text: 'Hello there', translation: 'Xin chào', audio: null, audioMs: 500, mediaTime: 0 }],
    ];
    for (const [what, over, want] of cases) assert.deepEqual(rec(over), want, what);
  });
});

// ---- the controller on the real markup ------------------------------------------------

const AI = {
  default: 'openai',
  providers: [{ id: 'openai', name: 'OpenAI', hasKey: true, keyHint: '••••abcd' }],
  local: { ready: true, missing: [], dir: '/ai' },
  appInstalled: true,
};

class FakeSession {
  static made = [];

  constructor(...args) {
    this.args = args;
    this.handlers = args.at(-1);
    this.stopped = 0;
    FakeSession.made.push(this);
  }

  async start() {
    this.started = true;
  }

  async stop() {
    this.stopped++;
    this.handlers.onState('closing');
    this.handlers.onState('idle');
  }
}

async function homePage({ over = {}, settings = {}, deps = {} } = {}) {
  FakeSession.made = [];
  const order = [];
  const stored = { engine: 'online', address: 'anh', source: 'system', saveHistory: true, overlay: {}, ...settings };
  let sessionId = 40;
  const handlers = shellHandlers({
    ai_config: () => AI,
    vl_status: () => ({ tools: { missing: [], dir: '/tools' }, overlay: { visible: false, locked: true } }),
    vl_stats: () => ({ totalSentences: 3, due: 1 }),
    vl_player_info: () => ({ open: false, info: null }),
    hotkeys_list: () => [{ id: 'toggle', accel: 'Ctrl+Alt+KeyT', status: 'ok' }],
    vl_setting_get: ({ key, fallback }) => (stored[key] === undefined ? fallback : stored[key]),
    vl_setting_set: ({ key, value }) => { stored[key] = value; return null; },
    vl_overlay: () => { order.push('overlay'); return { visible: true, locked: true }; },
    vl_session_start: () => { order.push('session_start'); return ++sessionId; },
    vl_session_end: ({ id }) => { order.push(`session_end ${id}`); return null; },
    vl_sentence_add: () => ({ id: 1 }),
    vl_stop: () => { order.push('vl_stop'); return null; },
    ...over,
  });
  const host = fakeHost(handlers);
  const w = makeWindow({ html: mainPageHtml(), host })
    .load('core/icons.js', 'app/icons.js', 'core/core.js', 'vl/bridge.js');
  let now = 1000;
  const tracks = [];
  const track = (kind) => {
    const tr = { kind, stops: 0, stop() { this.stops++; } };
    tracks.push(tr);
    return tr;
  };
  const home = createHome({
    core: w.core,
    bridge: w.bridge,
    doc: w.document,
    win: w,
    deps: {
      TranslationSession: FakeSession,
      loadOffline: async () => FakeSession,
      getSystemAudioTrack: async () => track('system'),
      getMicTrack: async () => track('mic'),
      listMics: async () => [{ deviceId: 'm1', label: 'USB mic' }, { deviceId: 'm2', label: '' }],
      createPlayerPcm: async () => ({ track: track('player'), push() {}, stop() { this.stopped = true; }, mediaTimeAt: () => 1.5 }),
      initI18n: async () => {},
      now: () => now,
      date: () => new Date(2024, 0, 1, 9, 5),
      every: (fn, ms) => setInterval(fn, ms).unref(),
      ...deps,
    },
  });
  w.core.onSettings(() => home.init());
  await w.core.start();
  await home.init();
  await settle();
  const $ = (id) => w.document.getElementById(id);
  const Ev = w.document.defaultView.Event;
  const click = (id) => $(id).dispatchEvent(new Ev('click'));
  const change = (el) => el.dispatchEvent(new Ev('change'));
  const emits = (name) => host.calls.filter((c) => c.emit === name).map((c) => c.payload);
  return {
    w, host, home, $, click, change, emits, order, stored, tracks,
    advance: (ms) => { now += ms; },
  };
}

describe('the home screen', () => {
  test('start-up: stored choices, readiness and the start area', async () => {
    const { $, w } = await homePage({ settings: { source: 'bogus', address: 'chị', saveHistory: false, overlay: { fontSize: 30 } } });
    assert.equal(w.document.documentElement.dataset.vlReady, '1');
    assert.equal(w.document.querySelector('#vl-src input[value=system]').checked, true);
    assert.equal(w.document.querySelector('#vl-eng input[value=online]').checked, true);
    assert.equal($('vl-them').checked, true);
    assert.equal($('vl-save').checked, false);
    assert.ok(w.document.querySelector('#vl-addr [data-value="chị"]').classList.contains('is-on'));
    assert.equal($('vl-ov-size-v').textContent, '30');
    assert.equal($('vl-ov-lines-v').textContent, '2');
    assert.equal($('vl-state').textContent, 'vl.hero.ready');
    assert.equal($('vl-go').disabled, false);
    assert.equal($('vl-keyhint').textContent, 'vl.hero.key');
    assert.equal($('vl-rd-key').textContent, 'vl.rd.key ••••abcd');
    assert.ok($('vl-rd-key-d').classList.contains('is-on'));
    assert.equal($('vl-need').hidden, true);
  });

  test('an online call: overlay, session, stream, lines to the overlay, the log and the store, then stop', async () => {
    const { $, click, host, home, emits, order, tracks, advance } = await homePage();
    click('vl-go');
    await settle();
    assert.deepEqual(host.commands('vl_overlay').map((c) => c.args), [{ visible: true, locked: null }]);
    assert.deepEqual(host.commands('vl_session_start').map((c) => c.args),
      [{ kind: 'call', sourceKind: 'system', sourceUrl: null, title: null, engine: 'online' }]);
    const [s] = FakeSession.made;
    assert.deepEqual(s.args.slice(1, 4), ['them', 'vi', tracks[0]]);
    assert.equal(home.state.phase, 'starting');
    assert.equal($('vl-go').disabled, false);
    assert.equal($('vl-go-t').textContent, 'vl.hero.stop');
    assert.equal($('vl-them').disabled, true);

    s.handlers.onState('live');
    assert.equal(home.state.phase, 'live');
    assert.equal($('vl-state').textContent, 'vl.hero.live');
    assert.ok($('vl-state-d').classList.contains('is-live'));
    assert.ok($('vl-them-st').classList.contains('is-good'));
    assert.deepEqual(emits('vl-status').at(-1), { stream: 'them', state: 'live', message: null });

    s.handlers.onSourceDelta('Hello');
    s.handlers.onTranslatedDelta('Xin chào');
    assert.deepEqual(emits('vl-subtitle').map((l) => [l.source, l.translated, l.final]),
      [['Hello', '', false], ['Hello', 'Xin chào', false]]);
    // The line ends when the session closes.
    advance(90_000);
    assert.equal($('vl-cost').textContent, '$0.00', 'figures refresh on the ticker and on redraws');
    click('vl-go');
    await settle();
    assert.equal(emits('vl-subtitle').at(-1).final, true);
    assert.equal($('vl-log').children.length, 1);
    assert.equal($('vl-log').hidden, false);
    assert.equal($('vl-log-empty').hidden, true);
    const row = $('vl-log').children[0];
    assert.equal(row.querySelector('.log-t').textContent, '09:05');
    assert.equal(row.querySelector('.log-src').textContent, 'Hello');
    assert.equal(row.querySelector('.log-tr').textContent, 'Xin chào');
    assert.deepEqual(host.commands('vl_sentence_add').map((c) => c.args),
      [{ sessionId: 41, lang: 'en', text: 'Hello', translation: 'Xin chào', audio: null, audioMs: 0, mediaTime: null }]);
    assert.deepEqual(order, ['overlay', 'session_start', 'vl_stop', 'session_end 41']);
    assert.equal(s.stopped, 1);
    assert.equal(home.state.phase, 'idle');
    assert.equal($('vl-state').textContent, 'vl.hero.ready');
    assert.equal($('vl-go-t').textContent, 'vl.hero.start');
    assert.equal($('vl-time').textContent, '1:30');
    assert.equal($('vl-cost').textContent, '$0.05');
    assert.equal($('vl-them').disabled, false);
  });

  test('with the save switch off nothing is opened or stored', async () => {
    const { click, host } = await homePage({ settings: { saveHistory: false } });
    click('vl-go');
    await settle();
    const [s] = FakeSession.made;
    s.handlers.onState('live');
    s.handlers.onSourceDelta('Hi');
    s.handlers.onTranslatedDelta('Chào');
    click('vl-go');
    await settle();
    assert.equal(host.commands('vl_session_start').length, 0);
    assert.equal(host.commands('vl_sentence_add').length, 0);
    assert.equal(host.commands('vl_session_end').length, 0);
  });

  test('failed starts end idle with the reason under the button', async () => {
    const cases = [
      ['player closed', { settings: { source: 'player' } }, 'vl.err.noPlayer'],
      ['on-device engine not built in', { settings: { engine: 'offline' } }, 'Command vl_local_ensure not found'],
      ['no client secret for the overlay', { over: { vl_overlay: () => { throw 'overlay broken'; } } }, 'overlay broken'],
    ];
    for (const [what, opts, want] of cases) {
      const { $, click, home, host } = await homePage(opts);
      click('vl-go');
      await settle(20);
      assert.equal(home.state.phase, 'idle', what);
      assert.equal($('vl-what').textContent, want, what);
      assert.ok($('vl-state-d').classList.contains('is-err'), what);
      assert.equal(FakeSession.made.length, 0, what);
      assert.equal(host.commands('vl_stop').length, 1, what);
      // A session opened for the run is closed again.
      assert.equal(host.commands('vl_session_end').length, host.commands('vl_session_start').length, what);
    }
  });

  test('a refused microphone fails only its own stream', async () => {
    const { $, click, home, change, emits } = await homePage({
      deps: { getMicTrack: async () => { const e = new Error('vl.err.mic'); e.msg = 'Permission denied'; throw e; } },
    });
    $('vl-me').checked = true;
    change($('vl-me'));
    await settle();
    assert.equal($('vl-mic').hidden, false);
    assert.deepEqual([...$('vl-mic').querySelectorAll('option')].map((o) => [o.value, o.textContent]),
      [['m1', 'USB mic'], ['m2', 'vl.st.mic_n']]);
    click('vl-go');
    await settle();
    FakeSession.made[0].handlers.onState('live');
    assert.equal(home.state.phase, 'live');
    assert.equal(home.state.streams.me.state, 'error');
    assert.equal(home.state.streams.me.message, 'vl.err.mic');
    assert.ok($('vl-me-st').classList.contains('is-bad'));
    assert.deepEqual(emits('vl-status').find((s) => s.stream === 'me'),
      { stream: 'me', state: 'error', message: 'vl.err.mic' });
  });

  test('stop while the on-device model loads releases it and opens no audio', async () => {
    let loaded;
    const { click, host, home, tracks } = await homePage({
      settings: { engine: 'offline' },
      over: { vl_local_ensure: () => new Promise((r) => { loaded = r; }), vl_local_release: () => null },
    });
    click('vl-go');
    await settle();
    assert.equal(home.state.streams.them.state, 'connecting');
    click('vl-go');
    await settle();
    assert.equal(home.state.phase, 'idle');
    loaded('http://127.0.0.1:9000');
    await settle();
    assert.equal(host.commands('vl_local_release').length, 1);
    assert.equal(tracks.length, 0);
    assert.equal(FakeSession.made.length, 0);
  });

  test('stop while capture is still starting stops the capture it started afterwards', async () => {
    let opened;
    const late = { stops: 0, stop() { this.stops++; } };
    const { click, host, home } = await homePage({
      deps: { getSystemAudioTrack: () => new Promise((r) => { opened = r; }) },
    });
    click('vl-go');
    await settle();
    click('vl-go');
    await settle();
    assert.equal(home.state.phase, 'idle');
    assert.equal(host.commands('vl_stop').length, 1);
    opened(late);
    await settle();
    assert.equal(late.stops, 1);
    assert.equal(host.commands('vl_stop').length, 2);
    assert.equal(FakeSession.made.length, 0);
  });

  test('stop during any wait of the start opens nothing afterwards and leaves nothing running', async () => {
    // Holds the answer of one step once the start has begun (the page's own start-up asks too).
    const held = () => {
      const h = { armed: false, calls: 0 };
      h.promise = new Promise((r) => { h.release = r; });
      h.when = (answer, nth = 1) => () => (h.armed && ++h.calls === nth ? h.promise : answer);
      return h;
    };
    const playerOpen = { open: true, info: { url: 'https://v.test/a', title: 'Lesson', hooked: true } };
    const overlayOn = { visible: true, locked: true };
    const cases = [
      ['the overlay', {}, (h) => ({ over: { vl_overlay: h.when(overlayOn) } }), overlayOn],
      ['the watched page for a practice session', { source: 'player' },
        (h) => ({ over: { vl_player_info: h.when(playerOpen) } }), playerOpen],
      ['the player state', { source: 'player' },
        (h) => ({ over: { vl_player_info: h.when(playerOpen, 2) } }), playerOpen],
      ['the player sound', { source: 'player' }, (h) => ({
        over: { vl_player_info: () => playerOpen },
        deps: { createPlayerPcm: h.when(null) },
      }), 'pcm'],
      ['the on-device session code', { engine: 'offline' }, (h) => ({
        over: { vl_local_ensure: () => 'http://127.0.0.1:9000', vl_local_release: () => null },
        deps: { loadOffline: h.when(null) },
      }), 'offline'],
    ];
    for (const [what, settings, setup, value] of cases) {
      const h = held();
      const pcm = { track: { stops: 0, stop() { this.stops++; } }, stopped: false, stop() { this.stopped = true; } };
      const { click, home, order, tracks } = await homePage({ settings, ...setup(h) });
      h.armed = true;
      click('vl-go');
      await settle();
      click('vl-go');
      await settle();
      assert.equal(home.state.phase, 'idle', what);
      const stoppedAt = order.indexOf('vl_stop');
      h.release(value === 'pcm' ? pcm : value === 'offline' ? FakeSession : value);
      await settle();
      assert.deepEqual(order.slice(stoppedAt).filter((o) => o === 'session_start'), [], `${what}: a session after the stop`);
      const opened = order.filter((o) => o === 'session_start').length;
      assert.equal(order.filter((o) => o.startsWith('session_end')).length, opened, `${what}: every session ended`);
      assert.equal(FakeSession.made.length, 0, `${what}: a translation session`);
      assert.deepEqual(tracks.filter((tr) => tr.stops === 0), [], `${what}: a track left running`);
      if (value === 'pcm') assert.equal(pcm.stopped, true, `${what}: the player sound left running`);
      assert.equal(home.state.pcm, null, what);
      assert.equal(home.state.phase, 'idle', what);
    }
  });

  test('practice with the on-device engine stores audio, its length and the media time', async () => {
    const { click, host, home } = await homePage({
      settings: { engine: 'offline', source: 'player' },
      over: {
        vl_local_ensure: () => 'http://127.0.0.1:9000',
        vl_session_title: () => null,
        vl_player_info: () => ({ open: true, info: { url: 'https://v.test/a', title: 'Lesson', hooked: true } }),
      },
    });
    click('vl-go');
    await settle();
    assert.deepEqual(host.commands('vl_session_start')[0].args,
      { kind: 'practice', sourceKind: 'player', sourceUrl: 'https://v.test/a', title: 'Lesson', engine: 'offline' });
    const [s] = FakeSession.made;
    assert.deepEqual(s.args.slice(1, 5), ['them', 'en', 'vi', 'anh']);
    s.handlers.onState('live');
    s.handlers.onSourceDelta('Good morning');
    s.handlers.onTranslatedDelta('Chào buổi sáng');
    s.handlers.onUtteranceDone(-50, { samples: new Float32Array(1600), sampleRate: 16000, startedAt: 5 });
    await settle();
    const [add] = host.commands('vl_sentence_add').map((c) => c.args);
    assert.equal(add.audio.length, 44 + 3200);
    assert.deepEqual({ ...add, audio: null }, { sessionId: 41, lang: 'en', text: 'Good morning',
      translation: 'Chào buổi sáng', audio: null, audioMs: 100, mediaTime: 1.5 });
    assert.deepEqual(home.state.lags, [0]);
    // The practice session follows the page being watched.
    host.fire('vl-player-info', { url: 'https://v.test/b', title: '', hooked: true });
    await settle();
    assert.deepEqual(host.commands('vl_session_title').map((c) => c.args),
      [{ id: 41, title: 'https://v.test/b', url: 'https://v.test/b' }]);
  });

  test('the log keeps 300 rows and a failed store shows a toast', async () => {
    const { $, home, click } = await homePage({ over: { vl_sentence_add: () => { throw 'disk full'; } } });
    click('vl-go');
    await settle();
    for (let i = 0; i < 301; i++) {
      home.onLine('them', { stream: 'them', lineId: i, source: `s${i}`, translated: `t${i}`, final: true,
        sourceStartedAt: 100, translatedStartedAt: 1600 });
    }
    await settle();
    const log = $('vl-log');
    assert.equal(log.children.length, 300);
    assert.equal(log.children[0].querySelector('.log-src').textContent, 's1');
    assert.equal($('core-toast').textContent, 'disk full');
    assert.equal($('vl-lag').textContent, '1.5s');
  });

  test('the hotkey toggles; a blocked start only explains itself', async () => {
    const noKey = { ...AI, providers: [{ id: 'openai', hasKey: false }] };
    const { $, host, home } = await homePage({ over: { ai_config: () => noKey } });
    assert.equal($('vl-go').disabled, true);
    assert.equal($('vl-need').hidden, false);
    assert.equal($('vl-need-t').textContent, 'vl.ai.no_key');
    host.fire('vl-hotkey-toggle', null);
    await settle();
    assert.equal(home.state.phase, 'idle');
    assert.equal($('core-toast').textContent, 'vl.ai.no_key');
    assert.equal(host.commands('vl_overlay').length, 0);
  });

  test('the AI application opens at the online provider only when the online engine is chosen', async () => {
    const cases = [['online', 'openai'], ['offline', 'local'], [null, 'local']];
    for (const [engine, provider] of cases) {
      const { click, host, w } = await homePage({ settings: { engine } });
      // No stored engine falls back to the companion's default: clear the choice by hand.
      for (const r of w.document.querySelectorAll('#vl-eng input')) r.checked = r.value === engine;
      click('vl-ai-open');
      await settle();
      assert.deepEqual(host.commands('ai_open').map((c) => c.args), [{ provider }], String(engine));
    }
  });

  test('the key tile names a missing or locked keyring, and a stored key updates the tiles at once', async () => {
    let ai = { ...AI, providers: [{ id: 'openai', hasKey: false, keyHint: null }] };
    let keyring = 'locked';
    const { $, host } = await homePage({
      over: { ai_config: () => ai, ai_keys_info: () => ({ keyring }) },
    });
    assert.equal($('vl-rd-key').textContent, 'vl.rd.keyring_locked');
    keyring = 'missing';
    host.fire('ai-changed', null);
    await settle();
    assert.equal($('vl-rd-key').textContent, 'vl.rd.keyring_missing');
    keyring = 'ready';
    host.fire('ai-changed', null);
    await settle();
    assert.equal($('vl-rd-key').textContent, 'vl.rd.no_key');
    assert.equal($('vl-go').disabled, true);
    ai = { ...AI, providers: [{ id: 'openai', hasKey: true, keyHint: '••••WXYZ' }] };
    host.fire('ai-changed', null);
    await settle();
    assert.equal($('vl-rd-key').textContent, 'vl.rd.key ••••WXYZ');
    assert.equal($('vl-go').disabled, false);
  });

  test('overlay panel and look controls', async () => {
    const { $, click, host, stored, w } = await homePage();
    assert.equal($('vl-ov-st').textContent, 'vl.ov.off');
    click('vl-ov-show');
    click('vl-ov-move');
    await settle();
    assert.deepEqual(host.commands('vl_overlay').map((c) => c.args),
      [{ visible: true, locked: true }, { visible: true, locked: false }]);
    host.fire('vl-overlay-state', { visible: true, locked: false });
    assert.equal($('vl-ov-st').textContent, 'vl.ov.moving');
    assert.equal($('vl-ov-move-t').textContent, 'vl.ov.done');
    $('vl-ov-lines').value = '4';
    $('vl-ov-lines').dispatchEvent(new w.document.defaultView.Event('input'));
    await settle();
    assert.equal($('vl-ov-lines-v').textContent, '4');
    assert.deepEqual(stored.overlay, { fontSize: 26, maxLines: 4, showSource: true });
  });
});
