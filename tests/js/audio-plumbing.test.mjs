import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PcmPlayer } from '../../renderer/vl/pcm-player-worklet.js';
import { PcmTap } from '../../renderer/vl/pcm-worklet.js';
import { PlayerPcmSource, mediaTimeAt } from '../../renderer/vl/pcmTrack.js';
import { wavBase64, wavBytes } from '../../renderer/vl/wav.js';

globalThis.sampleRate = 16000;

test('wavBytes writes the 44-byte header and truncated 16-bit samples', () => {
  const b = wavBytes([1.0, -1.0, 0.5, -0.5, 2, -7, NaN], 16000);
  const v = new DataView(b.buffer);
  const text = (at) => String.fromCharCode(...b.subarray(at, at + 4));
  assert.equal(b.length, 44 + 14);
  assert.deepEqual([text(0), text(8), text(12), text(36)], ['RIFF', 'WAVE', 'fmt ', 'data']);
  assert.deepEqual(
    [v.getUint32(4, true), v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true),
      v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true),
      v.getUint32(40, true)],
    [36 + 14, 16, 1, 1, 16000, 32000, 2, 16, 14],
  );
  const samples = Array.from({ length: 7 }, (_, i) => v.getInt16(44 + 2 * i, true));
  assert.deepEqual(samples, [32767, -32768, 16383, -16384, 32767, -32768, 0]);
});

test('wavBytes of nothing is a valid empty file; wavBase64 is the same bytes', () => {
  const empty = wavBytes(new Float32Array(0), 24000);
  assert.equal(empty.length, 44);
  assert.equal(new DataView(empty.buffer).getUint32(40, true), 0);
  assert.equal(new DataView(empty.buffer).getUint32(4, true), 36);
  // Larger than one conversion chunk of 32768 bytes.
  const long = Float32Array.from({ length: 40000 }, (_, i) => Math.sin(i / 10));
  assert.deepEqual(
    new Uint8Array(Buffer.from(wavBase64(long, 16000), 'base64')),
    wavBytes(long, 16000),
  );
});

function player() {
  const p = new PcmPlayer();
  return p;
}
const queuedAudio = (p) => p.queued - p.offset;

test('the player keeps at most about 2 seconds waiting, never dropping a lone block', () => {
  const many = player();
  for (let i = 0; i < 100; i++) many.port.onmessage({ data: new Float32Array(480) });
  assert.ok(queuedAudio(many) <= 32000 && queuedAudio(many) > 32000 - 480, `${queuedAudio(many)}`);
  const one = player();
  one.port.onmessage({ data: new Float32Array(48000) });
  assert.equal(queuedAudio(one), 48000);
  assert.equal(one.queue.length, 1);
});

test('the player plays blocks in order across quanta and pads with silence', () => {
  const p = player();
  p.push(Float32Array.from([1, 2, 3]));
  p.push(Float32Array.from([4, 5]));
  const out = new Float32Array(4);
  assert.equal(p.process([], [[out]]), true);
  assert.deepEqual(Array.from(out), [1, 2, 3, 4]);
  assert.equal(p.queued, 2);
  const rest = new Float32Array(4).fill(9);
  p.process([], [[rest]]);
  assert.deepEqual(Array.from(rest), [5, 0, 0, 0]);
  assert.equal(p.queued, 0);
  assert.equal(p.process([], [[new Float32Array(128)]]), true, 'keeps running when empty');
});

test('the tap posts a copy of the first input channel', () => {
  const tap = new PcmTap();
  const posted = [];
  tap.port.postMessage = (m) => posted.push(m);
  const ch = Float32Array.from({ length: 128 }, (_, i) => i);
  assert.equal(tap.process([[ch, new Float32Array(128)]], []), true);
  assert.equal(tap.process([[]], []), true, 'no input: nothing posted');
  assert.equal(posted.length, 1);
  assert.notEqual(posted[0], ch);
  assert.deepEqual(Array.from(posted[0]), Array.from(ch));
});

test('mediaTimeAt takes the closest mark within 5 s', () => {
  const marks = [{ at: 10000, media: 5.0 }, { at: 10500, media: 5.5 }];
  const cases = [
    [10200, 5.2],
    [10250, 5.25], // equally close: the earlier mark
    [10400, 5.4],
    [15000, 10.0],
    [15501, null],
    [16000, null],
    [4000, null],
  ];
  for (const [time, want] of cases) {
    const got = mediaTimeAt(marks, time);
    if (want === null) assert.equal(got, null, `${time}`);
    else assert.ok(Math.abs(got - want) < 1e-9, `${time}: ${got}`);
  }
  assert.equal(mediaTimeAt([{ at: 3000, media: 1 }], 1000), 0, 'never below 0');
  assert.equal(mediaTimeAt([], 1000), null);
});

function fakeFed() {
  const posted = [];
  const state = { stopped: false, closed: false };
  return {
    posted,
    state,
    fed: {
      ctx: { close: async () => { state.closed = true; } },
      node: { port: { postMessage: (m, transfer) => posted.push({ m, transfer }) } },
      track: { stop: () => { state.stopped = true; } },
    },
  };
}

test('the player source cleans non-finite samples, keeps 400 marks and stops', () => {
  const { fed, posted, state } = fakeFed();
  let now = 0;
  const src = new PlayerPcmSource(fed, () => now);
  const block = Float32Array.from([0.5, NaN, Infinity, -0.25]);
  src.push({ samples: block, mediaTime: 1.5 });
  assert.deepEqual(Array.from(posted[0].m), [0.5, 0, 0, -0.25]);
  assert.deepEqual(posted[0].transfer, [block.buffer], 'memory is handed over');
  src.push({ samples: new Float32Array(1), mediaTime: null });
  assert.equal(src.marks.length, 1, 'a block without a media time leaves no mark');
  for (let i = 0; i < 450; i++) {
    now = 1000 + i * 10;
    src.push({ samples: new Float32Array(1), mediaTime: i });
  }
  assert.equal(src.marks.length, 400);
  assert.equal(src.marks[0].media, 50);
  assert.ok(Math.abs(src.mediaTimeAt(now) - 449) < 1e-9);
  src.stop();
  assert.deepEqual(state, { stopped: true, closed: true });
  const before = posted.length;
  src.push({ samples: new Float32Array(1), mediaTime: 3 });
  assert.equal(posted.length, before, 'ignored after stop');
});
