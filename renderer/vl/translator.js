// The online engine: one WebRTC call per stream to the realtime translation service. Audio
// goes up on one track; the transcript and its translation come back on a data channel. A
// dropped or refused call reconnects by itself with a growing delay until stop().
import { t as vlT } from './i18nDom.js';
import {
  CLOSE_WAIT_MS, ERROR_BODY_CHARS, EVENTS_LABEL, FIRST_RETRY_MS, MAX_RETRY_MS, REALTIME_CALLS_PATH,
  REALTIME_ORIGIN,
} from './protocol.js';

// What the home screen and the overlay are told about a stream.
export function streamStatus(stream, state, message) {
  return { stream, state, message: message === undefined ? null : message };
}

export function failureText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

// Cut by characters, never inside a surrogate pair.
function firstChars(text, n) {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join('') : text;
}

function defaultEnv() {
  return {
    RTCPeerConnection: globalThis.RTCPeerConnection,
    MediaStream: globalThis.MediaStream,
    fetch: (...a) => globalThis.fetch(...a),
    t: vlT,
    origin: REALTIME_ORIGIN,
  };
}

export class TranslationSession {
  constructor(bridge, stream, target, track, handlers = {}, env = {}) {
    this.bridge = bridge;
    this.stream = stream;
    this.target = target;
    this.track = track;
    this.handlers = handlers;
    this.env = { ...defaultEnv(), ...env };
    this.pc = null;
    this.events = null;
    this.stopped = false;
    this.retryDelay = FIRST_RETRY_MS;
    this.retryTimer = null;
    this.closedResolve = null;
    this.attempt = 0;
    this.stopping = null;
  }

  start() {
    this.stopped = false;
    this.stopping = null;
    return this.connect();
  }

  report(state, message) {
    const fn = this.handlers.onState;
    if (fn) fn(state, message);
  }

  // An attempt is stale once stop() ran or a newer attempt (or teardown) replaced it.
  isStale(attempt, pc) {
    return this.stopped || attempt !== this.attempt || (pc !== null && this.pc !== pc);
  }

  async connect() {
    const attempt = ++this.attempt;
    const { t } = this.env;
    let pc = null;
    this.report('connecting');
    try {
      const secret = await this.bridge.createToken(this.target);
      if (this.isStale(attempt, null)) return;

      pc = new this.env.RTCPeerConnection();
      this.pc = pc;
      pc.addTrack(this.track, new this.env.MediaStream([this.track]));
      // The translated voice is never played: it would leak into the system-sound capture.
      pc.ontrack = () => {};
      pc.onconnectionstatechange = () => {
        if (this.pc !== pc) return;
        const s = pc.connectionState;
        if (s === 'failed' || s === 'disconnected') this.scheduleReconnect(t('online.lost', { state: s }));
      };

      const events = pc.createDataChannel(EVENTS_LABEL);
      this.events = events;
      events.onmessage = (e) => {
        if (this.events === events) this.handleMessage(e.data);
      };
      events.onopen = () => {
        if (this.events !== events || this.stopped) return;
        this.retryDelay = FIRST_RETRY_MS;
        this.report('live');
      };

      // Sent without waiting for ICE gathering: the service learns our address from our checks.
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      if (this.isStale(attempt, pc)) return;
      const res = await this.env.fetch(this.env.origin + REALTIME_CALLS_PATH, {
        method: 'POST',
        body: offer.sdp,
        headers: { Authorization: `Bearer ${secret}`, 'Content-Type': 'application/sdp' },
      });
      const body = await res.text();
      if (!res.ok) throw new Error(`OpenAI ${res.status}: ${firstChars(body, ERROR_BODY_CHARS)}`);
      if (this.isStale(attempt, pc)) return;
      await pc.setRemoteDescription({ type: 'answer', sdp: body });
    } catch (e) {
      if (this.isStale(attempt, pc)) return;
      this.scheduleReconnect(failureText(e));
    }
  }

  handleMessage(data) {
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    const h = this.handlers;
    const delta = typeof msg.delta === 'string' ? msg.delta : '';
    switch (msg.type) {
      case 'session.input_transcript.delta':
        if (h.onSourceDelta) h.onSourceDelta(delta);
        break;
      case 'session.output_transcript.delta':
        if (h.onTranslatedDelta) h.onTranslatedDelta(delta);
        break;
      case 'session.closed':
        if (this.closedResolve) this.closedResolve();
        break;
      case 'error': {
        const err = msg.error;
        const text = err && typeof err === 'object' && typeof err.message === 'string' && err.message
          ? err.message
          : this.env.t('err.unknownServer');
        this.report('error', text);
        break;
      }
      default:
        break;
    }
  }

  scheduleReconnect(reason) {
    this.teardown();
    if (this.stopped) return;
    const { t } = this.env;
    this.report('error', t('online.retry', { reason, s: Math.round(this.retryDelay / 1000) }));
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, this.retryDelay);
    this.retryDelay = Math.min(this.retryDelay * 2, MAX_RETRY_MS);
  }

  teardown() {
    const pc = this.pc;
    this.pc = null;
    this.events = null;
    // A pending pre-connection attempt is abandoned too.
    this.attempt++;
    if (pc) {
      try {
        pc.close();
      } catch {
        // already closed
      }
    }
  }

  stop() {
    if (!this.stopping) this.stopping = this.close();
    return this.stopping;
  }

  async close() {
    this.stopped = true;
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.report('closing');
    const events = this.events;
    if (events && events.readyState === 'open') {
      // Asks for the rest of the translation; the service confirms with session.closed.
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, CLOSE_WAIT_MS);
        this.closedResolve = () => {
          clearTimeout(timer);
          resolve();
        };
        try {
          events.send(JSON.stringify({ type: 'session.close' }));
        } catch {
          clearTimeout(timer);
          resolve();
        }
      });
      this.closedResolve = null;
    }
    this.teardown();
    try {
      if (this.track) this.track.stop();
    } catch {
      // an ended track
    }
    this.report('idle');
  }
}
