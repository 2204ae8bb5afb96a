// The overlay's rules without the page: which bubbles are shown, in what order and with what
// text, and what the error badges say. overlay.js draws what these answer.

import { DEFAULT_OVERLAY_SETTINGS } from './protocol.js';

export { DEFAULT_OVERLAY_SETTINGS };

// A slow translation would otherwise make the bubble grow without end.
export const SOURCE_MAX_CHARS = 140;

export const lineKey = (line) => `${line.stream}:${line.lineId}`;

export function sourceText(source) {
  const text = String(source ?? '').trim();
  const chars = Array.from(text);
  return chars.length > SOURCE_MAX_CHARS ? '…' + chars.slice(-SOURCE_MAX_CHARS).join('') : text;
}

export function lineView(line) {
  const source = sourceText(line.source);
  const translated = String(line.translated ?? '').trim();
  return { stream: line.stream, me: line.stream === 'me', source, translated, hidden: !source && !translated };
}

// The stored look over the defaults; a field of the wrong kind keeps its default.
export function mergeLook(value) {
  const v = value && typeof value === 'object' ? value : {};
  const d = DEFAULT_OVERLAY_SETTINGS;
  return {
    fontSize: Number.isFinite(v.fontSize) && v.fontSize > 0 ? v.fontSize : d.fontSize,
    showSource: typeof v.showSource === 'boolean' ? v.showSource : d.showSource,
    maxLines: Number.isInteger(v.maxLines) && v.maxLines >= 1 ? v.maxLines : d.maxLines,
  };
}

// The bubbles of both streams, oldest first; a line updates in place.
export class OverlayLines {
  constructor(maxLines = DEFAULT_OVERLAY_SETTINGS.maxLines) {
    this.maxLines = maxLines;
    this.order = [];
    this.views = new Map();
  }

  // Answers {key, created, view, removed}: removed lists the keys pruned from the top.
  show(line) {
    const key = lineKey(line);
    const created = !this.views.has(key);
    const view = lineView(line);
    this.views.set(key, view);
    if (created) this.order.push(key);
    return { key, created, view, removed: this.prune() };
  }

  setMaxLines(n) {
    this.maxLines = n;
    return this.prune();
  }

  clear() {
    const removed = this.order;
    this.order = [];
    this.views.clear();
    return removed;
  }

  prune() {
    const removed = [];
    while (this.order.length > this.maxLines) {
      const key = this.order.shift();
      this.views.delete(key);
      removed.push(key);
    }
    return removed;
  }
}

// The badge text of a stream's status, or null when the badge goes away. t looks up "vl." keys.
export function badgeText(status, t) {
  if (!status || status.state !== 'error') return null;
  const label = t(status.stream === 'me' ? 'overlayWin.err.me' : 'overlayWin.err.them');
  const message = status.message === undefined || status.message === null ? t('overlayWin.err.generic') : String(status.message);
  return `${label}: ${message}`;
}
