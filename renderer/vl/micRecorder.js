// One spoken answer from the microphone at 16 kHz mono. The recording ends when the speaker
// falls silent (the energy detector with the recorder's own limits), when `stop` is called, or
// by a safety timer 1 s after the limit. The microphone and the audio context are released on
// every path, failures included.
import { Vad } from './vad.js';

export const MIC_RATE = 16000;
export const DEFAULT_MAX_MS = 20000;
const TIMER_SLACK_MS = 1000;

export const MIC_CONSTRAINTS = Object.freeze({
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
});

function browserDeps() {
  const g = globalThis;
  return {
    getUserMedia: (c) => g.navigator.mediaDevices.getUserMedia(c),
    AudioContext: g.AudioContext,
    AudioWorkletNode: g.AudioWorkletNode,
    workletUrl: new URL('./pcm-worklet.js', import.meta.url),
    Vad,
    setTimeout: g.setTimeout.bind(g),
    clearTimeout: g.clearTimeout.bind(g),
  };
}

function joinBlocks(blocks) {
  const out = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

export class MicRecorder {
  constructor(deps = {}) {
    this.deps = { ...browserDeps(), ...deps };
    this.ctx = null;
    this.stream = null;
    this.vad = null;
    this.all = [];
    this.resolve = null;
    this.timer = null;
    this.sampleRate = MIC_RATE;
  }

  get recording() {
    return this.resolve !== null;
  }

  async record(maxMs = DEFAULT_MAX_MS) {
    const d = this.deps;
    this.all = [];
    const stream = await d.getUserMedia(MIC_CONSTRAINTS);
    let ctx = null;
    try {
      ctx = new d.AudioContext({ sampleRate: this.sampleRate });
      await ctx.audioWorklet.addModule(d.workletUrl);
      const tap = new d.AudioWorkletNode(ctx, 'pcm-tap');
      ctx.createMediaStreamSource(stream).connect(tap);
      tap.connect(ctx.destination);
      this.stream = stream;
      this.ctx = ctx;
      this.vad = new d.Vad(
        { sampleRate: this.sampleRate, endSilenceMs: 1200, maxUtteranceMs: maxMs, minSpeechMs: 300 },
        (utterance) => this.finish(utterance),
      );
      const done = new Promise((resolve) => {
        this.resolve = resolve;
      });
      tap.port.onmessage = (e) => {
        const block = e.data;
        this.all.push(block);
        if (this.vad) this.vad.push(block);
      };
      this.timer = d.setTimeout(() => this.stop(), maxMs + TIMER_SLACK_MS);
      return await done;
    } catch (e) {
      // The graph could not be built: nothing may keep the microphone open.
      for (const track of stream.getTracks()) track.stop();
      if (ctx) ctx.close().catch(() => {});
      this.stream = null;
      this.ctx = null;
      this.vad = null;
      throw e;
    }
  }

  stop() {
    if (!this.recording) return;
    if (this.vad) this.vad.flush();
    if (this.recording) this.finish(joinBlocks(this.all));
  }

  finish(samples) {
    const resolve = this.resolve;
    if (!resolve) return;
    this.resolve = null;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.vad = null;
    if (this.stream) for (const track of this.stream.getTracks()) track.stop();
    this.stream = null;
    if (this.ctx) this.ctx.close().catch(() => {});
    this.ctx = null;
    resolve(samples);
  }
}
