// Energy-based voice-activity detector: cuts mono audio into utterances, each with a little
// audio before the detected start and the closing silence after it. The adaptive noise floor
// lets the same thresholds serve clean loopback audio and a microphone.

export const DEFAULT_VAD = { sampleRate: 16000, endSilenceMs: 550, maxUtteranceMs: 8000, minSpeechMs: 300 };

const FRAME_MS = 20;
const PRE_ROLL_FRAMES = 12;
const START_RUN = 3;
const SPEECH_RMS = 0.004;
const FLOOR_RATIO = 3.2;
const INITIAL_FLOOR = 0.002;
const MIN_FLOOR = 0.0001;

export class Vad {
  constructor(settings, onUtterance) {
    this.settings = { ...DEFAULT_VAD, ...settings };
    this.onUtterance = onUtterance;
    this.frameLen = Math.max(1, Math.round((this.settings.sampleRate * FRAME_MS) / 1000));
    this.pending = new Float32Array(this.frameLen);
    this.pendingLen = 0;
    this.preRoll = [];
    this.frames = [];
    this.inSpeech = false;
    this.run = 0;
    this.speechFrames = 0;
    this.silenceFrames = 0;
    this.noiseFloor = INITIAL_FLOOR;
  }

  push(samples) {
    let i = 0;
    while (i < samples.length) {
      const n = Math.min(this.frameLen - this.pendingLen, samples.length - i);
      this.pending.set(samples.subarray ? samples.subarray(i, i + n) : samples.slice(i, i + n), this.pendingLen);
      this.pendingLen += n;
      i += n;
      if (this.pendingLen === this.frameLen) {
        this.frame(this.pending.slice());
        this.pendingLen = 0;
      }
    }
  }

  flush() {
    if (this.inSpeech) this.close();
  }

  frame(frame) {
    let sum = 0;
    for (let i = 0; i < frame.length; i++) sum += frame[i] * frame[i];
    const rms = Math.sqrt(sum / frame.length);
    const speech = rms > Math.max(SPEECH_RMS, this.noiseFloor * FLOOR_RATIO);

    if (!this.inSpeech) {
      if (rms < this.noiseFloor) this.noiseFloor = 0.5 * rms + 0.5 * this.noiseFloor;
      else this.noiseFloor = 0.995 * this.noiseFloor + 0.005 * rms;
      this.noiseFloor = Math.max(this.noiseFloor, MIN_FLOOR);

      this.preRoll.push(frame);
      if (this.preRoll.length > PRE_ROLL_FRAMES) this.preRoll.shift();
      this.run = speech ? this.run + 1 : 0;
      if (this.run >= START_RUN) {
        this.inSpeech = true;
        this.frames = this.preRoll;
        this.preRoll = [];
        this.speechFrames = this.run;
        this.silenceFrames = 0;
      }
      return;
    }

    this.frames.push(frame);
    if (speech) {
      this.speechFrames += 1;
      this.silenceFrames = 0;
    } else {
      this.silenceFrames += 1;
    }
    if (
      this.silenceFrames * FRAME_MS >= this.settings.endSilenceMs ||
      this.frames.length * FRAME_MS >= this.settings.maxUtteranceMs
    ) {
      this.close();
    }
  }

  close() {
    const frames = this.frames;
    const speechMs = this.speechFrames * FRAME_MS;
    this.frames = [];
    this.inSpeech = false;
    this.run = 0;
    this.speechFrames = 0;
    this.silenceFrames = 0;
    if (speechMs < this.settings.minSpeechMs) return;
    const out = new Float32Array(frames.reduce((n, f) => n + f.length, 0));
    let at = 0;
    for (const f of frames) {
      out.set(f, at);
      at += f.length;
    }
    this.onUtterance(out);
  }
}
