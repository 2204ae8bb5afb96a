// Turns the running transcript and translation of one stream into numbered subtitle lines
// (`SubtitleLine`) and decides when a line is finished: by a sentence end, by length or
// after a pause. With automatic breaks off, lines end only through finalize().

export const PAUSE_MS = 1400;
export const SENTENCE_MIN_CHARS = 50;
export const MAX_LINE_CHARS = 180;

// A sentence mark, one optional closing quote or bracket, optional white space, the end.
const SENTENCE_END = /[.!?…。？！]["')\]]?\s*$/u;

export function endsSentence(text) {
  return SENTENCE_END.test(text);
}

export class Segmenter {
  constructor(stream, emit, autoBreak = true) {
    this.stream = stream;
    this.emit = emit;
    this.autoBreak = autoBreak;
    this.nextId = 0;
    this.timer = null;
    this.line = this.newLine();
  }

  newLine() {
    return { stream: this.stream, lineId: this.nextId++, source: '', translated: '', final: false };
  }

  addSource(text) {
    if (!text) return;
    this.line.source += text;
    if (this.line.sourceStartedAt === undefined) this.line.sourceStartedAt = performance.now();
    this.touch();
  }

  addTranslated(text) {
    if (!text) return;
    const line = this.line;
    line.translated += text;
    if (line.translatedStartedAt === undefined) line.translatedStartedAt = performance.now();
    const len = line.translated.length;
    if (this.autoBreak && (len >= MAX_LINE_CHARS || (len >= SENTENCE_MIN_CHARS && endsSentence(line.translated)))) {
      this.finalize();
      return;
    }
    this.touch();
  }

  touch() {
    this.emit({ ...this.line });
    if (this.autoBreak) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.finalize(), PAUSE_MS);
    }
  }

  finalize() {
    clearTimeout(this.timer);
    this.timer = null;
    const line = this.line;
    if (!line.source.trim() && !line.translated.trim()) return null;
    line.final = true;
    const done = { ...line };
    this.emit(done);
    this.line = this.newLine();
    return { ...done };
  }
}
