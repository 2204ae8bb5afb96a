import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { MIC_CONSTRAINTS, MicRecorder } from '../../renderer/vl/micRecorder.js';

const BLOCK = 128;
const block = (amp) => {
  const b = new Float32Array(BLOCK);
  for (let i = 0; i < BLOCK; i++) b[i] = amp * Math.sin(i / 3);
  return b;
};

// A microphone, audio graph and timer that the test drives by hand.
function rig({ refuse = null, graphFails = false } = {}) {
  const log = [];
  const timers = [];
  let tap = null;
  const track = { stop: () => log.push('track stopped') };
  const deps = {
    getUserMedia: async (c) => {
      log.push(['getUserMedia', c]);
      if (refuse) throw refuse;
      return { getTracks: () => [track] };
    },
    AudioContext: class {
      constructor(o) {
        log.push(['context', o.sampleRate]);
        this.destination = {};
        this.audioWorklet = {
          addModule: async () => {
            if (graphFails) throw new Error('no worklet');
          },
        };
      }

      createMediaStreamSource() {
        return { connect: (n) => log.push(['mic ->', n === tap ? 'tap' : n]) };
      }

      close() {
        log.push('context closed');
        return Promise.resolve();
      }
    },
    AudioWorkletNode: class {
      constructor(ctx, name) {
        log.push(['node', name]);
        this.port = { onmessage: null };
        tap = this;
      }

      connect() {}
    },
    workletUrl: 'pcm-worklet.js',
    setTimeout: (fn, ms) => timers.push({ fn, ms, live: true }) - 1,
    clearTimeout: (id) => {
      if (timers[id]) timers[id].live = false;
    },
  };
  const feed = (amp, ms) => {
    for (let i = 0; i < Math.round((ms * 16) / BLOCK); i++) tap.port.onmessage({ data: block(amp) });
  };
  const fireTimer = () => {
    for (const t of timers) if (t.live) t.fn();
  };
  return { log, timers, deps, feed, fireTimer, tapReady: () => !!tap };
}

const tick = () => new Promise((r) => setImmediate(r));
const samplesMs = (s) => (s.length / 16);

describe('microphone recorder', () => {
  test('asks for a processed 16 kHz microphone and ends by itself after 1.2 s of silence', async () => {
    const r = rig();
    const rec = new MicRecorder(r.deps);
    const done = rec.record(20000);
    await tick();
    assert.equal(rec.recording, true);
    assert.deepEqual(r.log.slice(0, 3), [['getUserMedia', MIC_CONSTRAINTS], ['context', 16000], ['node', 'pcm-tap']]);
    assert.deepEqual(MIC_CONSTRAINTS.audio, { echoCancellation: true, noiseSuppression: true, autoGainControl: true });
    assert.equal(r.timers[0].ms, 21000, 'the safety timer runs 1 s past the limit');
    r.feed(0, 400);
    r.feed(0.3, 800);
    r.feed(0, 1300);
    const samples = await done;
    assert.equal(rec.recording, false);
    assert.ok(samplesMs(samples) > 1800 && samplesMs(samples) < 2500, `utterance of ${samplesMs(samples)} ms`);
    assert.deepEqual(r.log.slice(-2), ['track stopped', 'context closed']);
    assert.equal(r.timers[0].live, false, 'the timer is cleared');
    // Late blocks land in `all` only.
    r.feed(0.3, 100);
    assert.equal(rec.recording, false);
  });

  test('stop: the current utterance while speaking, everything before any speech', async () => {
    let r = rig();
    let rec = new MicRecorder(r.deps);
    let done = rec.record();
    await tick();
    r.feed(0, 300);
    r.feed(0.3, 600);
    rec.stop();
    let samples = await done;
    assert.ok(samplesMs(samples) >= 600 && samplesMs(samples) < 900, `${samplesMs(samples)} ms`);

    r = rig();
    rec = new MicRecorder(r.deps);
    done = rec.record();
    await tick();
    r.feed(0, 500);
    rec.stop();
    samples = await done;
    assert.equal(samplesMs(samples), 504, 'every block recorded');
    rec.stop();
    assert.equal(r.log.filter((l) => l === 'track stopped').length, 1, 'a second stop does nothing');
  });

  test('a too-short word is no utterance: the timer ends it with everything recorded', async () => {
    const r = rig();
    const rec = new MicRecorder(r.deps);
    const done = rec.record(20000);
    await tick();
    r.feed(0, 200);
    r.feed(0.3, 100);
    r.feed(0, 3000);
    assert.equal(rec.recording, true);
    r.fireTimer();
    const samples = await done;
    assert.ok(Math.abs(samplesMs(samples) - 3300) < 10);
    assert.ok(r.log.includes('track stopped'));
  });

  test('a long utterance is cut at the recording limit', async () => {
    const r = rig();
    const rec = new MicRecorder(r.deps);
    const done = rec.record(2000);
    await tick();
    r.feed(0, 200);
    r.feed(0.3, 5000);
    const samples = await done;
    assert.ok(samplesMs(samples) <= 2000 && samplesMs(samples) > 1800, `${samplesMs(samples)} ms`);
  });

  test('failures reject and leave nothing open', async () => {
    let r = rig({ refuse: new Error('Permission denied') });
    let rec = new MicRecorder(r.deps);
    await assert.rejects(rec.record(), /Permission denied/);
    assert.equal(rec.recording, false);
    assert.equal(r.log.length, 1, 'no context was made');

    r = rig({ graphFails: true });
    rec = new MicRecorder(r.deps);
    await assert.rejects(rec.record(), /no worklet/);
    assert.equal(rec.recording, false);
    assert.ok(r.log.includes('track stopped'), 'the microphone is released');
    assert.ok(r.log.includes('context closed'));
    assert.equal(r.timers.length, 0);
  });
});
