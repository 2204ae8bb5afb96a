// The home screen's rules without the page: figures, readiness and what a finished line stores.
import { DEFAULT_OVERLAY_SETTINGS } from '../vl/protocol.js';

export const PRICE_PER_MINUTE = 0.034;
export const MAX_LOG_ROWS = 300;
export const MAX_LAGS = 50;

// Each stream: its languages and the language of the lines it stores.
export const STREAMS = Object.freeze({
  them: Object.freeze({ from: 'en', to: 'vi', lang: 'en' }),
  me: Object.freeze({ from: 'vi', to: 'en', lang: 'vi' }),
});

export const readSource = (v) => (v === 'player' ? 'player' : 'system');
export const readAddress = (v) => (v === 'chị' ? 'chị' : 'anh');
export const readEngine = (v) => (v === 'online' || v === 'offline' ? v : null);

export function mergeOverlayLook(stored) {
  const look = { ...DEFAULT_OVERLAY_SETTINGS };
  if (stored && typeof stored === 'object') {
    for (const k of Object.keys(look)) if (stored[k] !== undefined && stored[k] !== null) look[k] = stored[k];
  }
  return look;
}

// "m:ss" of a duration.
export function clockText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function costText(paidMs) {
  return `$${((Math.max(0, paidMs) / 60000) * PRICE_PER_MINUTE).toFixed(2)}`;
}

export function lagText(lags) {
  if (!lags.length) return '—';
  const mean = lags.reduce((a, b) => a + b, 0) / lags.length;
  return `${(mean / 1000).toFixed(1)}s`;
}

export function pushLag(lags, ms) {
  lags.push(Math.max(0, Number.isFinite(ms) ? ms : 0));
  while (lags.length > MAX_LAGS) lags.shift();
}

// Paid time so far: what ended streams added, plus each online stream live right now.
export function paidSoFar(paidMs, liveSince, online, now) {
  let ms = paidMs;
  if (online) for (const at of Object.values(liveSince)) ms += now - at;
  return ms;
}

// Two-digit hour and minute, 24-hour clock.
export function logTime(date) {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

export function provider(ai, id) {
  return ai && Array.isArray(ai.providers) ? ai.providers.find((p) => p && p.id === id) || null : null;
}

// The key tile without a key: the keyring's trouble when there is one, since no key can be
// read or stored until it is fixed.
export function keyMissingText(keyring, t) {
  if (keyring === 'missing') return t('vl.rd.keyring_missing');
  if (keyring === 'locked') return t('vl.rd.keyring_locked');
  return t('vl.rd.no_key');
}

export function engineReady(ai, engine) {
  if (!ai) return false;
  if (engine === 'online') return !!(provider(ai, 'openai') && provider(ai, 'openai').hasKey);
  if (engine === 'offline') return !!(ai.local && ai.local.ready);
  return false;
}

// Why starting is blocked; the empty text when it is not.
export function blockReason({ ai, aiError, engine }, t) {
  if (aiError) return t('vl.ai.bad', { msg: aiError });
  if (!ai) return '';
  if (!engine) return t('vl.hero.pick');
  if (engineReady(ai, engine)) return '';
  let text = engine === 'online'
    ? t('vl.ai.no_key')
    : t('vl.ai.no_local', { list: ((ai.local && ai.local.missing) || []).join(', ') });
  if (!ai.appInstalled) text += ' ' + t('vl.ai.need_app');
  return text;
}

// The engine at start-up: the stored one, else the companion's default when it is one of ours.
export function initialEngine(stored, ai) {
  const e = readEngine(stored);
  if (e) return e;
  const def = ai && ai.default;
  if (def === 'openai') return 'online';
  if (def === 'local') return 'offline';
  return null;
}

// The `vl_sentence_add` record of a finished line, or null when nothing is to be stored.
// clip: {samples, sampleRate, startedAt} or none; pcm: the player source while it is the source.
export function sentenceRecord({ sessionId, stream, line, clip, saveAudio, source, pcm }, wavBytes) {
  if (sessionId === null || sessionId === undefined) return null;
  const text = String((line && line.source) || '').trim();
  const translation = String((line && line.translated) || '').trim();
  if (!text && !translation) return null;
  const them = stream === 'them';
  const hasClip = !!(clip && clip.samples && clip.sampleRate);
  let mediaTime = null;
  if (hasClip && them && source === 'player' && pcm) mediaTime = pcm.mediaTimeAt(clip.startedAt);
  return {
    sessionId,
    lang: STREAMS[stream] ? STREAMS[stream].lang : 'en',
    text,
    translation,
    audio: hasClip && saveAudio && them ? wavBytes(clip.samples, clip.sampleRate) : null,
    audioMs: hasClip ? (clip.samples.length / clip.sampleRate) * 1000 : 0,
    mediaTime,
  };
}

// "Ctrl+Alt+KeyT" → "Ctrl+Alt+T".
export function keyHint(hotkeys) {
  const toggle = Array.isArray(hotkeys) ? hotkeys.find((k) => k && k.id === 'toggle') : null;
  if (!toggle || toggle.status !== 'ok' || !toggle.accel) return '';
  return String(toggle.accel).replace(/Key|Digit/g, '');
}
