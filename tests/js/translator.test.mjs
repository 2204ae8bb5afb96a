import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, mock, test } from 'node:test';

import { TranslationSession } from '../../renderer/vl/translator.js';
import {
  DEFAULT_OVERLAY_SETTINGS, LEITNER_DAYS, PASS_SCORE,
} from '../../renderer/vl/protocol.js';

const flush = async (n = 10) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

// A peer connection that records what the session does with it.
class FakePeer {
  static all = [];

  constructor() {
    this.tracks = [];
    this.channels = [];
    this.closed = false;
    this.connectionState = 'new';
    this.remote = null;
    FakePeer.all.push(this);
  }

  addTrack(track, stream) { this.tracks.push({ track, stream }); }

  createDataChannel(label) {
    const ch = {
      label,
      readyState: 'connecting',
      sent: [],
      send(text) { this.sent.push(JSON.parse(text)); },
      open() { this.readyState = 'open'; this.onopen?.(); },
      message(data) { this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) }); },
    };
    this.channels.push(ch);
    return ch;
  }

  async createOffer() { return { type: 'offer', sdp: 'v=0 offer' }; }

  async setLocalDescription(d) { this.local = d; }

  async setRemoteDescription(d) { this.remote = d; }

  close() { this.closed = true; }

  drop(state) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }

  get events() { return this.channels[0]; }
}

function fixture({ token = async () => 'ek_1', answer = () => ({ status: 201, body: 'v=0 answer' }) } = {}) {
  FakePeer.all = [];
  const states = [];
  const texts = [];
  const posts = [];
  const track = { stopped: 0, stop() { this.stopped++; } };
  const bridge = { tokens: [], createToken(lang) { this.tokens.push(lang); return token(lang); } };
  const env = {
    RTCPeerConnection: FakePeer,
    MediaStream: class { constructor(tracks) { this.tracks = tracks; } },
    fetch: async (url, init) => {
      posts.push({ url, ...init });
      const { status, body } = await answer(posts.length);
      return { ok: status >= 200 && status < 300, status, text: async () => body };
    },
    t: (key, p) => (p ? `${key}${JSON.stringify(p)}` : key),
    origin: 'https://rt.test',
  };
  const session = new TranslationSession(bridge, 'them', 'vi', track, {
    onState: (state, message) => states.push(message === undefined ? state : [state, message]),
    onSourceDelta: (d) => texts.push(['src', d]),
    onTranslatedDelta: (d) => texts.push(['tr', d]),
  }, env);
  return { session, states, texts, posts, track, bridge };
}

const retry = (reason, s) => ['error', `online.retry${JSON.stringify({ reason, s })}`];

describe('the realtime session', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  test('one attempt: token for the target, track in its own stream, offer posted, answer applied', async () => {
    const { session, states, posts, track, bridge } = fixture();
    await session.start();
    const pc = FakePeer.all[0];
    assert.deepEqual(bridge.tokens, ['vi']);
    assert.equal(pc.tracks[0].track, track);
    assert.deepEqual(pc.tracks[0].stream.tracks, [track]);
    assert.equal(pc.events.label, 'oai-events');
    assert.deepEqual(posts, [{
      url: 'https://rt.test/v1/realtime/translations/calls',
      method: 'POST',
      body: 'v=0 offer',
      headers: { Authorization: 'Bearer ek_1', 'Content-Type': 'application/sdp' },
    }]);
    assert.deepEqual(pc.remote, { type: 'answer', sdp: 'v=0 answer' });
    assert.deepEqual(states, ['connecting']);
    pc.events.open();
    assert.deepEqual(states, ['connecting', 'live']);
  });

  test('a refused call retries after 1, 2, 4, 8, 15, 15 s with the status and 300 characters of the body', async () => {
    const long = 'x'.repeat(290) + 'é'.repeat(20);
    const { session, states, posts } = fixture({ answer: () => ({ status: 401, body: long }) });
    await session.start();
    const reason = `OpenAI 401: ${'x'.repeat(290)}${'é'.repeat(10)}`;
    assert.deepEqual(states, ['connecting', retry(reason, 1)]);
    const waits = [1000, 2000, 4000, 8000, 15000, 15000];
    for (let i = 0; i < waits.length; i++) {
      mock.timers.tick(waits[i] - 1);
      await flush();
      assert.equal(posts.length, i + 1, `no attempt before ${waits[i]} ms`);
      mock.timers.tick(1);
      await flush();
      assert.equal(posts.length, i + 2, `attempt after ${waits[i]} ms`);
    }
    const seconds = states.filter((s) => Array.isArray(s)).map((s) => JSON.parse(s[1].slice(12)).s);
    assert.deepEqual(seconds, [1, 2, 4, 8, 15, 15, 15]);
    assert.ok(FakePeer.all.slice(0, -1).every((pc) => pc.closed), 'every failed connection is closed');
  });

  test('a failed token is a reconnect reason too, and the track is kept for the next attempt', async () => {
    let n = 0;
    const { session, states, track } = fixture({
      token: async () => {
        n++;
        if (n === 1) throw 'No OpenAI key. Open Zorvan AI to add one.';
        return 'ek_2';
      },
    });
    await session.start();
    assert.deepEqual(states, ['connecting', retry('No OpenAI key. Open Zorvan AI to add one.', 1)]);
    assert.equal(FakePeer.all.length, 0);
    mock.timers.tick(1000);
    await flush();
    assert.equal(FakePeer.all.length, 1);
    assert.equal(FakePeer.all[0].tracks[0].track, track);
    assert.equal(track.stopped, 0);
  });

  test('the delay grows across drops and goes back to 1 s once a channel opens', async () => {
    const { session, states } = fixture();
    await session.start();
    FakePeer.all[0].drop('failed');
    assert.deepEqual(states.at(-1), retry('online.lost{"state":"failed"}', 1));
    mock.timers.tick(1000);
    await flush();
    FakePeer.all[1].drop('disconnected');
    assert.deepEqual(states.at(-1), retry('online.lost{"state":"disconnected"}', 2));
    mock.timers.tick(2000);
    await flush();
    FakePeer.all[2].events.open();
    assert.equal(states.at(-1), 'live');
    FakePeer.all[2].drop('disconnected');
    assert.deepEqual(states.at(-1), retry('online.lost{"state":"disconnected"}', 1));
    // A late state change of a torn-down connection changes nothing.
    const before = states.length;
    FakePeer.all[1].drop('failed');
    FakePeer.all[0].events.open();
    assert.equal(states.length, before);
  });

  test('data-channel messages', async () => {
    const { session, states, texts } = fixture();
    await session.start();
    const ch = FakePeer.all[0].events;
    ch.open();
    const cases = [
      [{ type: 'session.input_transcript.delta', delta: 'Hello' }, [['src', 'Hello']], []],
      [{ type: 'session.output_transcript.delta', delta: 'Xin chào' }, [['tr', 'Xin chào']], []],
      [{ type: 'session.output_transcript.delta' }, [['tr', '']], []],
      [{ type: 'error', error: { message: 'rate limited' } }, [], [['error', 'rate limited']]],
      [{ type: 'error', error: {} }, [], [['error', 'err.unknownServer']]],
      [{ type: 'error' }, [], [['error', 'err.unknownServer']]],
      ['not json {', [], []],
      ['null', [], []],
      [{ type: 'response.done' }, [], []],
    ];
    for (const [msg, wantTexts, wantStates] of cases) {
      texts.length = 0;
      const n = states.length;
      ch.message(msg);
      assert.deepEqual(texts, wantTexts, JSON.stringify(msg));
      assert.deepEqual(states.slice(n), wantStates, JSON.stringify(msg));
    }
    // An error keeps the connection.
    assert.equal(FakePeer.all.length, 1);
    assert.equal(FakePeer.all[0].closed, false);
  });

  test('stop while waiting to retry sends nothing and ends idle at once', async () => {
    const { session, states, posts, track } = fixture({ answer: () => ({ status: 500, body: 'down' }) });
    await session.start();
    const n = states.length;
    await session.stop();
    assert.deepEqual(states.slice(n), ['closing', 'idle']);
    assert.equal(track.stopped, 1);
    mock.timers.tick(60000);
    await flush();
    assert.equal(posts.length, 1, 'the pending retry was cancelled');
  });

  test('stop while live asks for the close and waits for session.closed', async () => {
    const { session, states, texts, track } = fixture();
    await session.start();
    const pc = FakePeer.all[0];
    pc.events.open();
    const done = session.stop();
    await flush();
    assert.deepEqual(pc.events.sent, [{ type: 'session.close' }]);
    assert.equal(states.at(-1), 'closing');
    // The rest of the translation still arrives while closing.
    pc.events.message({ type: 'session.output_transcript.delta', delta: ' rest' });
    assert.deepEqual(texts, [['tr', ' rest']]);
    pc.events.message({ type: 'session.closed' });
    await done;
    assert.equal(states.at(-1), 'idle');
    assert.equal(pc.closed, true);
    assert.equal(track.stopped, 1);
  });

  test('stop while live without session.closed ends idle after 3 s', async () => {
    const { session, states } = fixture();
    await session.start();
    FakePeer.all[0].events.open();
    let ended = false;
    session.stop().then(() => { ended = true; });
    mock.timers.tick(2999);
    await flush();
    assert.equal(ended, false);
    assert.equal(states.at(-1), 'closing');
    mock.timers.tick(1);
    await flush();
    assert.equal(ended, true);
    assert.equal(states.at(-1), 'idle');
    assert.equal(FakePeer.all[0].closed, true);
  });

  test('an attempt that finishes after stop or after a newer attempt installs nothing', async () => {
    let release;
    const { session, states } = fixture({ answer: () => new Promise((r) => { release = r; }) });
    session.start();
    await flush();
    await session.stop();
    const n = states.length;
    release({ status: 201, body: 'v=0 late' });
    await flush();
    assert.equal(FakePeer.all[0].remote, null);
    assert.equal(states.length, n);

    // A slow token after the connection was replaced.
    let tokenRelease;
    const f2 = fixture({ token: () => new Promise((r) => { tokenRelease = r; }) });
    f2.session.start();
    await flush();
    f2.session.scheduleReconnect('lost');
    tokenRelease('ek_late');
    await flush();
    assert.equal(FakePeer.all.length, 0, 'the stale attempt made no connection');
    assert.deepEqual(f2.states, ['connecting', retry('lost', 1)]);
  });
});

test('shared page constants', () => {
  assert.deepEqual({ ...DEFAULT_OVERLAY_SETTINGS }, { fontSize: 26, showSource: true, maxLines: 2 });
  assert.deepEqual([...LEITNER_DAYS], [0, 1, 2, 4, 8, 16]);
  assert.equal(PASS_SCORE, 0.8);
});
