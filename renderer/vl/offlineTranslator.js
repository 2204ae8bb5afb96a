// The on-device engine: the voice-activity detector cuts the stream into utterances, and each
// one goes to the local model as a single request that transcribes and translates it. The
// streamed reply is split into the transcript and the translation as it arrives.
import { gemmaStream } from './gemmaClient.js';
import { t as vlT } from './i18nDom.js';
import { callPrompt, translationLabel } from './prompt.js';
import { failureText } from './translator.js';
import { DEFAULT_VAD, Vad } from './vad.js';
import { wavBase64 } from './wav.js';

export const SAMPLE_RATE = 16000;
export const QUEUE_LIMIT = 3;
export const DRAIN_WAIT_MS = 15000;
export const ANSWER_TOKENS = 200;
// How long stop waits for an aborted request to hand back what it had shown.
const ABORT_SETTLE_MS = 1000;

const isAbort = (e) => !!e && e.name === 'AbortError';

function abortError() {
  const e = new Error('aborted');
  e.name = 'AbortError';
  return e;
}

// Splits a reply "transcript\n{label} translation" as it streams in. Without the label, the
// whole reply becomes the translation at the end, so no subtitle is lost.
export class AstStreamParser {
  constructor(label, { onSource, onTranslated } = {}) {
    this.label = label;
    this.onSource = onSource || (() => {});
    this.onTranslated = onTranslated || (() => {});
    this.reply = '';
    this.after = -1;
    this.sent = 0;
  }

  push(piece) {
    this.reply += piece;
    if (this.after < 0) {
      const at = this.reply.indexOf(this.label);
      if (at < 0) return;
      this.after = at + this.label.length;
      this.onSource(this.reply.slice(0, at).trim());
    }
    const translation = this.reply.slice(this.after).replace(/^\s+/, '');
    if (translation.length > this.sent) {
      this.onTranslated(translation.slice(this.sent));
      this.sent = translation.length;
    }
  }

  end() {
    if (this.after < 0 && this.reply.trim()) this.onTranslated(this.reply.trim());
  }
}

function defaultEnv() {
  return {
    AudioContext: globalThis.AudioContext,
    AudioWorkletNode: globalThis.AudioWorkletNode,
    MediaStream: globalThis.MediaStream,
    tapModule: new URL('./pcm-worklet.js', import.meta.url),
    stream: gemmaStream,
    now: () => performance.now(),
    t: vlT,
    warn: (...a) => console.warn(...a),
    drainMs: DRAIN_WAIT_MS,
    abortSettleMs: ABORT_SETTLE_MS,
  };
}

export class OfflineTranslationSession {
  constructor(bridge, stream, source, target, address, track, handlers = {}, env = {}) {
    this.bridge = bridge;
    this.stream = stream;
    this.source = source;
    this.target = target;
    this.address = address;
    this.track = track;
    this.handlers = handlers;
    this.env = { ...defaultEnv(), ...env };
    this.ctx = null;
    this.vad = null;
    this.serverUrl = '';
    this.queue = [];
    this.busy = false;
    this.stopped = false;
    this.abort = null;
    this.drained = null;
    this.current = null;
    this.stopping = null;
    // Set once stop gave up on what was left: nothing may reach the page after that.
    this.closed = false;
    this.finished = false;
    this.closingDue = false;
  }

  report(state, message) {
    if (this.finished) return;
    const fn = this.handlers.onState;
    if (fn) fn(state, message);
  }

  async start() {
    this.stopped = false;
    this.report('connecting', this.env.t('offline.loading'));
    this.serverUrl = await this.bridge.offlineEnsure(true);
    if (this.stopped) {
      this.bridge.offlineRelease();
      return;
    }
    const { AudioContext, AudioWorkletNode, MediaStream } = this.env;
    const ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
    this.ctx = ctx;
    try {
      await ctx.audioWorklet.addModule(this.env.tapModule);
      if (this.stopped) return;
      const src = ctx.createMediaStreamSource(new MediaStream([this.track]));
      const tap = new AudioWorkletNode(ctx, 'pcm-tap');
      this.vad = new Vad({ ...DEFAULT_VAD, sampleRate: SAMPLE_RATE }, (samples) => {
        this.enqueue({ samples, endedAt: this.env.now() });
      });
      tap.port.onmessage = (e) => {
        // After stop only the utterance already in progress still counts.
        if (!this.stopped && this.vad) this.vad.push(e.data);
      };
      // The tap writes silence; the connection only keeps the worklet running.
      src.connect(tap);
      tap.connect(ctx.destination);
    } catch (e) {
      this.ctx = null;
      ctx.close().catch(() => {});
      throw e;
    }
    this.report('live');
  }

  enqueue(utterance) {
    if (this.closed) return;
    this.queue.push(utterance);
    while (this.queue.length > QUEUE_LIMIT) {
      this.queue.shift();
      this.env.warn(`on-device ${this.stream}: the model is falling behind, an utterance was dropped`);
    }
    this.pump();
  }

  pump() {
    if (this.busy) return;
    const next = this.queue.shift();
    if (!next) {
      if (this.drained) this.drained();
      return;
    }
    this.busy = true;
    this.current = this.translate(next).then(
      () => {
        if (!this.stopped) this.report('live');
      },
      (e) => {
        if (isAbort(e) || this.closed) return;
        // The server may have been stopped by another user of it: the next utterance asks again.
        this.serverUrl = '';
        this.report('error', failureText(e));
      },
    ).finally(() => {
      this.busy = false;
      this.current = null;
      // A stop during a reply says "closing" only now, so the line it showed is not cut.
      if (this.closingDue) {
        this.closingDue = false;
        this.report('closing');
      }
      this.pump();
    });
  }

  async translate(utterance) {
    if (!this.serverUrl) {
      const url = await this.bridge.offlineEnsure(true);
      if (this.closed) throw abortError();
      this.serverUrl = url;
    }
    const ctl = new AbortController();
    this.abort = ctl;
    let shown = false;
    const h = this.handlers;
    // Pieces that arrive together (one network chunk) go to the page as one: each report
    // is a message to every window, and the overlay shows the line only after the last.
    let pending = '';
    const flush = () => {
      if (!pending) return;
      const text = pending;
      pending = '';
      if (h.onTranslatedDelta) h.onTranslatedDelta(text);
    };
    const parser = new AstStreamParser(translationLabel(this.target), {
      onSource: (text) => {
        shown = true;
        if (h.onSourceDelta) h.onSourceDelta(text);
      },
      onTranslated: (text) => {
        shown = true;
        if (!pending) queueMicrotask(flush);
        pending += text;
      },
    });
    const { samples, endedAt } = utterance;
    const clip = { samples, sampleRate: SAMPLE_RATE, startedAt: endedAt - (samples.length / SAMPLE_RATE) * 1000 };
    try {
      await this.env.stream(
        this.serverUrl,
        callPrompt(this.source, this.target, this.address),
        wavBase64(samples, SAMPLE_RATE),
        ANSWER_TOKENS,
        ctl.signal,
        (piece) => parser.push(piece),
      );
      parser.end();
      flush();
    } catch (e) {
      flush();
      // What was already shown stays a line of its own, with its own audio, instead of
      // running into the next utterance's line.
      if (shown) this.utteranceDone(endedAt, clip);
      throw e;
    } finally {
      if (this.abort === ctl) this.abort = null;
    }
    this.utteranceDone(endedAt, clip);
  }

  utteranceDone(endedAt, clip) {
    if (this.finished) return;
    const fn = this.handlers.onUtteranceDone;
    if (fn) fn(this.env.now() - endedAt, clip);
  }

  stop() {
    if (!this.stopping) this.stopping = this.close();
    return this.stopping;
  }

  async close() {
    this.stopped = true;
    if (this.busy) this.closingDue = true;
    else this.report('closing');
    if (this.vad) this.vad.flush();
    if (this.busy || this.queue.length) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, this.env.drainMs);
        this.drained = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      this.drained = null;
    }
    this.closed = true;
    this.queue.length = 0;
    const running = this.current;
    if (this.abort) this.abort.abort();
    if (running) {
      await Promise.race([running, new Promise((r) => setTimeout(r, this.env.abortSettleMs))]);
    }
    if (this.closingDue) {
      this.closingDue = false;
      this.report('closing');
    }
    if (this.ctx) this.ctx.close().catch(() => {});
    this.ctx = null;
    this.vad = null;
    try {
      if (this.track) this.track.stop();
    } catch {
      // an ended track
    }
    this.report('idle');
    this.finished = true;
  }
}
