import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DEFAULT_VAD, Vad } from '../../renderer/vl/vad.js';

const FRAME = 320; // 20 ms at 16 kHz

// A frame of constant magnitude `rms` (alternating sign: its RMS is exactly rms).
function frames(count, rms) {
  const out = new Float32Array(count * FRAME);
  for (let i = 0; i < out.length; i++) out[i] = i % 2 ? rms : -rms;
  return out;
}

function run(parts, settings = DEFAULT_VAD, blockSize = 128) {
  const got = [];
  const vad = new Vad(settings, (u) => got.push(u));
  const all = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  // The worklet delivers blocks of 128 samples: frames span block edges.
  for (let i = 0; i < all.length; i += blockSize) vad.push(all.subarray(i, i + blockSize));
  return { vad, got };
}

test('speech after quiet starts at the third speech frame with up to 240 ms before it', () => {
  const { got } = run([frames(50, 0.001), frames(40, 0.05), frames(40, 0)]);
  assert.equal(got.length, 1);
  const u = got[0];
  // 12 pre-roll frames (9 quiet + 3 speech), 37 more speech frames, then 28 silent ones.
  assert.equal(u.length, (12 + 37 + 28) * FRAME);
  assert.ok(Math.abs(u[0]) === Math.fround(0.001), 'begins with the quiet before the speech');
  assert.equal(Math.abs(u[9 * FRAME]), Math.fround(0.05));
  assert.equal(u[u.length - 1], 0, 'ends with the closing silence');
});

test('runs of fewer than three speech frames start nothing', () => {
  const { got, vad } = run([frames(2, 0.05), frames(1, 0), frames(2, 0.05), frames(40, 0)]);
  assert.equal(got.length, 0);
  assert.equal(vad.inSpeech, false);
});

test('a burst under the minimum speech is dropped after 560 ms of silence', () => {
  const { got, vad } = run([frames(20, 0), frames(12, 0.05), frames(27, 0)]);
  assert.equal(vad.inSpeech, true, '27 silent frames (540 ms) do not close it');
  vad.push(frames(1, 0));
  assert.equal(vad.inSpeech, false, 'the 28th closes it');
  assert.equal(got.length, 0, '12 speech frames (240 ms) are under 300 ms');
});

test('ten seconds of speech: one utterance of exactly 8 s, then a new one after 3 frames', () => {
  const { got, vad } = run([frames(500, 0.05)]);
  assert.equal(got.length, 1);
  assert.equal(got[0].length, 400 * FRAME);
  assert.equal(vad.inSpeech, true);
  assert.equal(vad.frames.length, 100, 'the second started 3 frames after the cut');
  vad.flush();
  assert.equal(got.length, 2);
  assert.equal(got[1].length, 100 * FRAME);
});

test('a steady noise above the thresholds counts as speech and freezes the floor', () => {
  const { got, vad } = run([frames(2, 0.01)]);
  // Louder frames move the floor 0.5 % of the way up: 0.002 → 0.00204 → 0.0020798.
  assert.ok(Math.abs(vad.noiseFloor - 0.0020798) < 1e-9);
  vad.push(frames(1, 0.01));
  assert.equal(vad.inSpeech, true, 'the third frame starts an utterance');
  const frozen = vad.noiseFloor;
  vad.push(frames(396, 0.01));
  assert.equal(vad.noiseFloor, frozen, 'not updated inside an utterance');
  assert.equal(got.length, 0);
  vad.push(frames(1, 0.01));
  assert.equal(got.length, 1, 'cut at 8 s');
  vad.push(frames(400, 0.01));
  assert.equal(got.length, 2, 'one 8-second utterance after another');
  assert.ok(got.every((u) => u.length === 400 * FRAME));
});

test('the floor falls half way towards a quieter frame and never below 0.0001', () => {
  const { vad } = run([frames(1, 0.0004)]);
  assert.ok(Math.abs(vad.noiseFloor - (0.5 * 0.0004 + 0.5 * 0.002)) < 1e-9);
  vad.push(frames(30, 0));
  assert.equal(vad.noiseFloor, 0.0001);
});

test('flush closes an utterance in progress under the same minimum', () => {
  const long = run([frames(5, 0), frames(20, 0.05)]);
  long.vad.flush();
  assert.equal(long.got.length, 1);
  assert.equal(long.got[0].length, 25 * FRAME);
  const short = run([frames(5, 0), frames(10, 0.05)]);
  short.vad.flush();
  assert.equal(short.got.length, 0);
  short.vad.flush();
});

test('frame length follows the rate, and the settings own limits', () => {
  const settings = { sampleRate: 24000, endSilenceMs: 100, maxUtteranceMs: 1000, minSpeechMs: 60 };
  const got = [];
  const vad = new Vad(settings, (u) => got.push(u));
  assert.equal(vad.frameLen, 480);
  const speech = new Float32Array(480 * 4).fill(0.05);
  vad.push(speech);
  vad.push(new Float32Array(480 * 5));
  assert.equal(got.length, 1, 'closed after 5 silent frames (100 ms)');
  assert.equal(got[0].length, 480 * 9);
});
