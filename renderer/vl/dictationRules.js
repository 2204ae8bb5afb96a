// Rules of the Dictation tab that need no page: what a typed source is, the hints and their
// cost, the lesson's progress figures and the item cards' second line.
import { PASS_SCORE } from './protocol.js';

export const MEDIA_EXTS = Object.freeze(['mp4', 'mkv', 'webm', 'mp3', 'm4a', 'wav']);
export const HINT_STEP = 0.1;
export const HINT_CAP = 0.8;

// Origin badge colours by the item's subtitle origin.
export const ORIGIN_TONE = Object.freeze({
  user_file: 'emerald',
  embedded: 'sky',
  youtube_manual: 'brand',
  youtube_auto: 'amber',
  whisper: 'violet',
});

// "file" or "youtube". A picked file is a file. A typed text is a link when it starts with a web
// scheme, so a direct media link stays a link; otherwise a backslash, an absolute POSIX path or
// one of the media extensions makes it a file.
export function sourceKind(raw, pickedFile) {
  if (pickedFile) return 'file';
  const text = String(raw);
  if (/^https?:\/\//i.test(text)) return 'youtube';
  if (text.includes('\\') || text.startsWith('/')) return 'file';
  const ext = /\.([a-z0-9]+)$/i.exec(text);
  if (ext && MEDIA_EXTS.includes(ext[1].toLowerCase())) return 'file';
  return 'youtube';
}

export const words = (text) => String(text).split(/\s+/).filter(Boolean);

export function hintPenalty(hintsUsed) {
  return Math.min(HINT_CAP, hintsUsed * HINT_STEP);
}

// The penalty in whole percent, as the hint line shows it.
export function penaltyPct(hintsUsed) {
  return Math.min(80, hintsUsed * 10);
}

export function finalScore(diffScore, hintsUsed) {
  return Math.max(0, diffScore - hintPenalty(hintsUsed));
}

// Each word of one character as it is, a longer one as its first character and up to five "_".
export function firstLetters(text) {
  return words(text)
    .map((w) => {
      const chars = [...w];
      return chars.length === 1 ? w : chars[0] + '_'.repeat(Math.min(5, chars.length - 1));
    })
    .join(' ');
}

export function revealed(text, n) {
  return n > 0 ? `${words(text).slice(0, n).join(' ')} …` : '';
}

const passed = (seg) => (seg.bestScore ?? 0) >= PASS_SCORE;

export function lessonProgress(segments) {
  return {
    done: segments.filter((s) => s.attempts > 0).length,
    total: segments.length,
    passed: segments.filter(passed).length,
  };
}

// The first unpassed segment after `from`, else the first from the start; -1 when all passed.
export function nextUnpassed(segments, from) {
  for (let i = from + 1; i < segments.length; i++) if (!passed(segments[i])) return i;
  for (let i = 0; i < segments.length; i++) if (!passed(segments[i])) return i;
  return -1;
}

// The item to select after a reload: the selected one while it is listed, else the first ready
// one, else the first one, else none.
export function pickSelection(items, selectedId) {
  if (selectedId !== null && items.some((i) => i.id === selectedId)) return selectedId;
  const ready = items.find((i) => i.status === 'ready');
  if (ready) return ready.id;
  return items.length ? items[0].id : null;
}

export function shortDate(ms, lang) {
  const locale = lang === 'vi' ? 'vi-VN' : 'en-US';
  return new Date(ms).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

// The card's second line.
export function itemLine(item, lang) {
  if (item.status === 'ready') {
    const avg = item.avgScore === null || item.avgScore === undefined ? '—' : `${Math.round(item.avgScore * 100)}%`;
    return `${item.doneSegments}/${item.totalSegments} · ${avg}`;
  }
  return item.errorMessage || shortDate(item.createdAt, lang);
}

export function timeRange(seg) {
  return `${(seg.startMs / 1000).toFixed(1)}s – ${(seg.endMs / 1000).toFixed(1)}s`;
}

// The file name of a path, either separator.
export function baseName(path) {
  const s = String(path);
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}
