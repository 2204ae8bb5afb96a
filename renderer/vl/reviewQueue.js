// Rows of the practice window's exercises: due media segments shaped like sentence rows, the
// review queue, and the keys that tell rows apart (sentence and segment ids overlap, and the
// store may hand a deleted row's id to a new one).

// A due media segment as a review row; `lang` is its lesson's language when it is known.
export function segmentToRow(seg, lang) {
  return {
    id: seg.id,
    sessionId: seg.mediaId,
    lang: typeof lang === 'string' && lang ? lang : 'en',
    text: seg.text,
    translation: seg.translation,
    hasAudio: true,
    audioMs: Math.max(0, seg.endMs - seg.startMs),
    mediaTime: seg.startMs / 1000,
    sourceUrl: null,
    createdAt: seg.dueAt ?? 0,
    starred: seg.starred,
    box: seg.box,
    dueAt: seg.dueAt,
    attempts: seg.attempts,
    avgScore: seg.bestScore,
    isMediaSegment: true,
  };
}

// Which row is shown: the kind and the id.
export function rowKey(row) {
  if (!row) return null;
  return (row.isMediaSegment ? 'm' : 's') + ':' + row.id;
}

// Which recording a row plays. A sentence is known by its id, session and creation time; a
// segment by its id, lesson, time range and text (its mapped `createdAt` moves with its due
// time). A reused id therefore never reaches the sound of the deleted row.
export function audioKey(row) {
  if (row.isMediaSegment) {
    const media = row.mediaId ?? row.sessionId;
    const start = row.startMs ?? Math.round((row.mediaTime ?? 0) * 1000);
    return JSON.stringify(['m', row.id, media, start, row.text]);
  }
  return JSON.stringify(['s', row.id, row.sessionId, row.createdAt]);
}

// Due sentences first, then the due segments; `langOf` names a lesson's language by its id.
export function dueRows(sentences, segments, langOf = () => null) {
  return [...(sentences || []), ...(segments || []).map((s) => segmentToRow(s, langOf(s.mediaId)))];
}

// What the Review exercise practises: everything when speaking, only rows with audio when writing.
export function reviewQueue(due, mode) {
  return mode === 'speaking' ? due.slice() : due.filter((r) => r.hasAudio);
}

// The words marked missing in a `wordDiff` result, in order.
export function missingWords(diff) {
  return diff.tokens.filter((tk) => tk.kind === 'missing').map((tk) => tk.word);
}

// An error or a thrown value as the text shown to the user.
export function errorText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}
