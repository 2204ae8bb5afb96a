import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

import { getMicTrack, getSystemAudioTrack, listMics } from '../../renderer/vl/capture.js';

// A minimal Web Audio stand-in: records what the page builds.
const made = [];
class FakeContext {
  constructor(opts) {
    this.rate = opts.sampleRate;
    this.closed = false;
    this.modules = [];
    this.audioWorklet = { addModule: async (url) => this.modules.push(String(url)) };
    made.push(this);
  }
  createMediaStreamDestination() {
    const track = { stopped: false, stop() { this.stopped = true; } };
    return { stream: { getAudioTracks: () => [track] } };
  }
  async close() {
    this.closed = true;
  }
}
class FakeNode {
  constructor(ctx, name, opts) {
    Object.assign(this, { ctx, name, opts, posted: [] });
    this.port = { postMessage: (m, t) => this.posted.push([m, t]) };
    ctx.node = this;
  }
  connect(dest) {
    this.dest = dest;
  }
}
globalThis.AudioContext = FakeContext;
globalThis.AudioWorkletNode = FakeNode;

afterEach(() => {
  made.length = 0;
  delete globalThis.__VL_TEST_AUDIO__;
});

function fakeBridge(fail) {
  const calls = [];
  return {
    calls,
    startStream: async (source, rate, filePath, onSamples) => {
      calls.push({ source, rate, filePath, onSamples });
      if (fail) throw fail;
      return null;
    },
  };
}

test('system sound: 24 kHz online, 16 kHz on-device, blocks handed to the player node', async () => {
  for (const [online, rate] of [[true, 24000], [false, 16000]]) {
    const bridge = fakeBridge();
    const track = await getSystemAudioTrack(bridge, online);
    const ctx = made.at(-1);
    assert.equal(ctx.rate, rate);
    assert.ok(ctx.modules[0].endsWith('/pcm-player-worklet.js'));
    assert.equal(ctx.node.name, 'pcm-player');
    assert.deepEqual(ctx.node.opts, { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
    assert.deepEqual(
      [bridge.calls[0].source, bridge.calls[0].rate, bridge.calls[0].filePath],
      ['system', rate, null],
    );
    const block = new Float32Array(4);
    bridge.calls[0].onSamples(block);
    assert.deepEqual(ctx.node.posted, [[block, [block.buffer]]]);
    track.stop();
    assert.equal(track.stopped, true);
    await new Promise((r) => setImmediate(r));
    assert.equal(ctx.closed, true, 'stopping the track closes its context');
  }
});

test('the test page global switches to the file source', async () => {
  globalThis.__VL_TEST_AUDIO__ = '/data/speech.wav';
  const bridge = fakeBridge();
  await getSystemAudioTrack(bridge, true);
  assert.deepEqual([bridge.calls[0].source, bridge.calls[0].filePath], ['file', '/data/speech.wav']);
});

test('a failed start closes the context and passes the failure on', async () => {
  const bridge = fakeBridge('test: khong thu am thanh may that');
  await assert.rejects(getSystemAudioTrack(bridge, true), (e) => e === 'test: khong thu am thanh may that');
  assert.equal(made.at(-1).closed, true);
});

function withMedia(getUserMedia, devices = []) {
  Object.defineProperty(globalThis, 'navigator', {
    configurable: true,
    value: { mediaDevices: { getUserMedia, enumerateDevices: async () => devices } },
  });
}

test('microphone: the processing switches, the exact device, and the vl.err.mic failure', async () => {
  let asked;
  const track = { kind: 'audio' };
  withMedia(async (c) => {
    asked = c;
    return { getAudioTracks: () => [track] };
  });
  assert.equal(await getMicTrack('dev-1'), track);
  assert.deepEqual(asked.audio, {
    echoCancellation: true, noiseSuppression: true, autoGainControl: true, deviceId: { exact: 'dev-1' },
  });
  await getMicTrack();
  assert.equal('deviceId' in asked.audio, false);

  for (const [thrown, msg] of [[{ name: 'NotAllowedError', message: 'Permission denied' }, 'Permission denied'],
    [{ name: 'NotFoundError', message: '' }, 'NotFoundError']]) {
    withMedia(async () => { throw thrown; });
    await assert.rejects(getMicTrack(), (e) => e.message === 'vl.err.mic' && e.msg === msg);
  }
});

test('listMics asks for access once, stops it, and lists only inputs', async () => {
  let stopped = 0;
  const devices = [{ kind: 'audioinput', deviceId: 'a' }, { kind: 'videoinput' }, { kind: 'audiooutput' }];
  withMedia(async () => ({ getTracks: () => [{ stop: () => stopped++ }] }), devices);
  assert.deepEqual(await listMics(), [devices[0]]);
  assert.equal(stopped, 1);
  withMedia(async () => { throw new Error('denied'); }, []);
  assert.deepEqual(await listMics(), []);
});
