import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  ANSWER_TOKENS, AstStreamParser, OfflineTranslationSession, QUEUE_LIMIT,
} from '../../renderer/vl/offlineTranslator.js';
import { callPrompt } from '../../renderer/vl/prompt.js';

const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};

describe('AstStreamParser', () => {
  const cases = [
    ['one piece', ['Hello there\nVietnamese: Xin chào'], ['Hello there'], ['Xin chào']],
    ['small pieces: the transcript once the label is whole, then the translation piece by piece',
      ['  Hel', 'lo \nViet', 'nam', 'ese', ':', ' ', 'Xin', ' chào', ' anh'], ['Hello'], ['Xin', ' chào', ' anh']],
    ['no label: the whole reply as the translation, at the end', ['Xin chào ', 'anh\n'], [], ['Xin chào anh']],
    ['a blank reply gives nothing', [' ', '\n'], [], []],
    ['the label first: an empty transcript', ['Vietnamese:Tôi bận'], [''], ['Tôi bận']],
    ['only the first label splits', ['a\nVietnamese: b Vietnamese: c'], ['a'], ['b Vietnamese: c']],
  ];
  for (const [name, pieces, src, tr] of cases) {
    test(name, () => {
      const got = { src: [], tr: [] };
      const p = new AstStreamParser('Vietnamese:', {
        onSource: (t) => got.src.push(t),
        onTranslated: (t) => got.tr.push(t),
      });
      const atEnd = [];
      for (const piece of pieces) p.push(piece);
      const before = got.tr.length;
      p.end();
      atEnd.push(got.tr.length - before);
      assert.deepEqual(got, { src, tr });
      if (pieces.join('').includes('Vietnamese:')) assert.deepEqual(atEnd, [0], 'nothing is added at the end');
    });
  }
});

// A session with fake audio and a model whose replies the test writes.
function harness({ ensure } = {}) {
  const events = [];
  const calls = { ensure: 0, release: 0, requests: [], contexts: [], warnings: [] };
  let clock = 1000;
  const bridge = {
    offlineEnsure: async (live) => {
      calls.ensure++;
      assert.equal(live, true);
      return ensure ? ensure() : 'http://127.0.0.1:8089';
    },
    offlineRelease: () => { calls.release++; },
  };
  class FakeContext {
    constructor(opts) {
      this.opts = opts;
      this.closed = false;
      this.destination = { name: 'out' };
      this.audioWorklet = { addModule: async (url) => { this.module = String(url); } };
      calls.contexts.push(this);
    }
    createMediaStreamSource(stream) {
      this.source = { stream, connect: (n) => { this.wired = [this.source, n]; } };
      return this.source;
    }
    close() { this.closed = true; return Promise.resolve(); }
  }
  class FakeNode {
    constructor(ctx, name) {
      this.name = name;
      this.port = { onmessage: null };
      ctx.tap = this;
    }
    connect(dest) { this.dest = dest; }
  }
  // Each request waits for the test: reply(i).send(piece) / .finish() / .fail(error).
  const stream = (url, prompt, wav, tokens, signal, onDelta) => new Promise((resolve, reject) => {
    let answer = '';
    const req = {
      url, prompt, wav, tokens, signal,
      send: (piece) => { answer += piece; onDelta(piece); },
      finish: () => resolve(answer),
      fail: (e) => reject(e),
    };
    signal.addEventListener('abort', () => {
      const e = new Error('The operation was aborted.');
      e.name = 'AbortError';
      reject(e);
    });
    calls.requests.push(req);
  });
  const track = { stopped: false, stop() { this.stopped = true; } };
  const handlers = {
    onState: (state, message) => events.push(['state', state, message ?? null]),
    onSourceDelta: (text) => events.push(['src', text]),
    onTranslatedDelta: (text) => events.push(['tr', text]),
    onUtteranceDone: (delay, clip) => events.push(['done', delay, clip]),
  };
  const session = new OfflineTranslationSession(bridge, 'them', 'en', 'vi', 'chị', track, handlers, {
    AudioContext: FakeContext,
    AudioWorkletNode: FakeNode,
    MediaStream: class { constructor(tracks) { this.tracks = tracks; } },
    stream,
    now: () => clock,
    t: (key) => `t:${key}`,
    warn: (...a) => calls.warnings.push(a.join(' ')),
    drainMs: 200,
    abortSettleMs: 100,
  });
  const utterance = (ms, endedAt = clock) => ({ samples: new Float32Array(16 * ms), endedAt });
  return {
    session, events, calls, track, utterance,
    tick: (ms) => { clock += ms; },
    states: () => events.filter((e) => e[0] === 'state').map((e) => e[1]),
  };
}

describe('OfflineTranslationSession', () => {
  test('start loads the model, then listens; the detector\'s utterances go out as WAV requests', async () => {
    const h = harness();
    await h.session.start();
    assert.deepEqual(h.events, [['state', 'connecting', 't:offline.loading'], ['state', 'live', null]]);
    assert.equal(h.calls.ensure, 1);
    const [ctx] = h.calls.contexts;
    assert.deepEqual(ctx.opts, { sampleRate: 16000 });
    assert.match(ctx.module, /pcm-worklet\.js$/);
    assert.equal(ctx.tap.name, 'pcm-tap');
    assert.deepEqual(ctx.source.stream.tracks, [h.track]);
    assert.equal(ctx.wired[1], ctx.tap);
    assert.equal(ctx.tap.dest, ctx.destination);

    // Half a second of tone, then a second of silence, in blocks of 128 as the worklet posts.
    const block = (loud) => Float32Array.from({ length: 128 }, (_, i) => (loud ? 0.1 * Math.sin(i / 3) : 0));
    for (let i = 0; i < 63; i++) ctx.tap.port.onmessage({ data: block(true) });
    for (let i = 0; i < 125; i++) ctx.tap.port.onmessage({ data: block(false) });
    assert.equal(h.calls.requests.length, 1);
    const req = h.calls.requests[0];
    assert.equal(req.url, 'http://127.0.0.1:8089');
    assert.equal(req.prompt, callPrompt('en', 'vi', 'chị'));
    assert.equal(req.tokens, ANSWER_TOKENS);
    const wav = Buffer.from(req.wav, 'base64');
    assert.equal(wav.readUInt32LE(24), 16000);
    const n = wav.readUInt32LE(40) / 2;
    assert.ok(n > 16000 * 0.5 && n < 16000 * 1.2, `an utterance of ${n} samples`);

    h.tick(700);
    req.send('Hello\nVietnamese:');
    req.send(' Xin chào');
    req.finish();
    await flush();
    const done = h.events.find((e) => e[0] === 'done');
    assert.equal(done[1], 700, 'the delay runs from the end of the utterance');
    assert.equal(done[2].samples.length, n);
    assert.equal(done[2].sampleRate, 16000);
    assert.equal(done[2].startedAt, 1000 - (n / 16000) * 1000);
    assert.deepEqual(h.events.slice(2).map((e) => e.slice(0, 2)),
      [['src', 'Hello'], ['tr', 'Xin chào'], ['done', 700], ['state', 'live']]);
  });

  test(`utterances beyond ${QUEUE_LIMIT} waiting drop the oldest`, async () => {
    const h = harness();
    await h.session.start();
    h.session.enqueue(h.utterance(500, 1));
    for (let i = 2; i <= 6; i++) h.session.enqueue(h.utterance(500, i));
    assert.deepEqual(h.session.queue.map((u) => u.endedAt), [4, 5, 6]);
    assert.equal(h.calls.warnings.length, 2);
    for (let i = 0; i < 4; i++) {
      h.calls.requests[i].finish();
      await flush();
    }
    const ended = h.events.filter((e) => e[0] === 'done').map((e) => e[2].startedAt + 500);
    assert.deepEqual(ended, [1, 4, 5, 6], 'one request at a time, oldest first');
  });

  test('a failed request reports its text, and the next utterance asks for the server again', async () => {
    const h = harness();
    await h.session.start();
    h.session.enqueue(h.utterance(300));
    h.session.enqueue(h.utterance(300));
    h.calls.requests[0].fail(new Error('llama-server 500: boom'));
    await flush();
    assert.deepEqual(h.events.slice(2), [['state', 'error', 'llama-server 500: boom']]);
    assert.equal(h.calls.ensure, 2, 'asked again before the next request');
    assert.equal(h.calls.requests.length, 2);
    h.calls.requests[1].finish();
    await flush();
    assert.deepEqual(h.states().slice(-1), ['live']);
  });

  test('text shown before a failure stays a line of its own, with its own clip', async () => {
    const h = harness();
    await h.session.start();
    h.session.enqueue(h.utterance(400, 10));
    h.session.enqueue(h.utterance(900, 20));
    const [first] = h.calls.requests;
    first.send('Hi\nVietnamese: Chào');
    first.fail(new Error('network error'));
    await flush();
    assert.deepEqual(h.events.slice(2).map((e) => (e[0] === 'done' ? ['done', e[2].samples.length] : e)),
      [['src', 'Hi'], ['tr', 'Chào'], ['done', 400 * 16], ['state', 'error', 'network error']]);
  });

  test('stop during a reply lets it finish, says "closing" after it, then translates the rest', async () => {
    const h = harness();
    await h.session.start();
    h.session.enqueue(h.utterance(300, 1));
    h.session.enqueue(h.utterance(300, 2));
    h.calls.requests[0].send('A\nVietnamese: một');
    const stopped = h.session.stop();
    await flush();
    assert.deepEqual(h.states(), ['connecting', 'live'], 'no "closing" in the middle of a line');
    h.calls.requests[0].send(' hai');
    h.calls.requests[0].finish();
    await flush();
    h.calls.requests[1].send('B\nVietnamese: ba');
    h.calls.requests[1].finish();
    await stopped;
    assert.deepEqual(h.events.slice(2).map((e) => e.slice(0, 2)), [
      ['src', 'A'], ['tr', 'một'], ['tr', ' hai'], ['done', h.events.find((e) => e[0] === 'done')[1]],
      ['state', 'closing'], ['src', 'B'], ['tr', 'ba'], ['done', h.events.filter((e) => e[0] === 'done')[1][1]],
      ['state', 'idle'],
    ]);
    assert.equal(h.track.stopped, true);
    assert.equal(h.calls.contexts[0].closed, true);
    assert.equal(h.calls.release, 0, 'the home screen releases the model, not the session');
  });

  test('a reply still running when the drain time is up is aborted, keeps what it showed, and is no error', async () => {
    const h = harness();
    await h.session.start();
    h.session.enqueue(h.utterance(300, 1));
    h.session.enqueue(h.utterance(300, 2));
    h.calls.requests[0].send('A\nVietnamese: một');
    await h.session.stop();
    assert.equal(h.calls.requests[0].signal.aborted, true);
    assert.equal(h.calls.requests.length, 1, 'the waiting utterance is abandoned');
    assert.deepEqual(h.events.slice(2).map((e) => e.slice(0, 2)),
      [['src', 'A'], ['tr', 'một'], ['done', 999], ['state', 'closing'], ['state', 'idle']]);
    h.session.enqueue(h.utterance(300, 3));
    await flush();
    assert.equal(h.calls.requests.length, 1, 'nothing after stop');
  });

  test('stop while the model is still loading releases it and opens no audio', async () => {
    let loaded;
    const h = harness({ ensure: () => new Promise((r) => { loaded = r; }) });
    const started = h.session.start();
    const stopped = h.session.stop();
    await stopped;
    loaded('http://127.0.0.1:8089');
    await started;
    assert.equal(h.calls.release, 1);
    assert.equal(h.calls.contexts.length, 0);
    assert.deepEqual(h.states(), ['connecting', 'closing', 'idle']);
  });
});
