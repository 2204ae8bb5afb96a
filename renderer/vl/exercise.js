// The exercise behind the Write, Speak and Review tabs: a queue of rows, one shown at a time,
// typed (dictation) or spoken (speaking) answers scored word by word, and the result view.
// The word chips and the score block are shared with the Dictation tab.
import { t } from './i18nDom.js';
import { icon } from './icons.js';
import { LEITNER_DAYS, PASS_SCORE } from './protocol.js';
import { errorText, missingWords, rowKey } from './reviewQueue.js';
import { wavBytes } from './wav.js';
import { wordDiff } from './wordDiff.js';

export const RECORD_LIMIT_MS = 20000;

// Small DOM helper: el(doc, 'div', {class: 'x', text: 'y'}, child, ...).
export function el(doc, tag, props = {}, ...children) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'style') node.setAttribute('style', v);
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v === true) node.setAttribute(k, '');
    else node.setAttribute(k, String(v));
  }
  for (const c of children) if (c !== null && c !== undefined && c !== false) node.append(c);
  return node;
}

export const pct = (score) => Math.round(score * 100);

// The diff's words in order: ok green, missing red with a wavy underline, extra amber struck.
export function diffChips(doc, diff) {
  const box = el(doc, 'div', { class: 'p-chips' });
  for (const tk of diff.tokens) box.append(el(doc, 'span', { class: `p-chip is-${tk.kind}`, text: tk.word }));
  return box;
}

// The big percentage, the "{correct}/{total} words right" line and its bar.
export function scoreBlock(doc, diff, score = diff.score) {
  const p = pct(score);
  const good = score >= PASS_SCORE;
  return el(doc, 'div', { class: 'p-score' },
    el(doc, 'div', { class: good ? 'p-score-pct is-pass' : 'p-score-pct is-fail', text: `${p}%` }),
    el(doc, 'div', { class: 'p-score-side' },
      el(doc, 'div', { class: 'p-score-line', text: t('p.ex.score', { correct: diff.correct, total: diff.total, pct: p }) }),
      el(doc, 'div', { class: 'p-bar' },
        el(doc, 'div', { class: good ? 'p-bar-fill is-pass' : 'p-bar-fill is-fail', style: `width:${Math.max(0, Math.min(100, p))}%` }))));
}

export function emptyState(doc, iconName, text) {
  return el(doc, 'div', { class: 'vl-empty p-empty' }, icon(iconName, 'p-empty-ico', doc), el(doc, 'div', { text }));
}

export class Exercise {
  // env: {doc, bridge, audio, refreshDue, reloadReview, transcribe, makeUrl, mic}
  constructor(root, { mode, review = false }, env) {
    this.root = root;
    this.mode = mode;
    this.review = review;
    this.env = env;
    this.queue = [];
    this.index = 0;
    this.result = null;
    this.draft = '';
    this.hideText = false;
    this.busy = null;
    this.mic = env.mic;
  }

  current() {
    return this.queue[this.index] || null;
  }

  setQueue(rows) {
    const shown = rowKey(this.current());
    const at = shown === null ? -1 : rows.findIndex((r) => rowKey(r) === shown);
    this.queue = rows;
    if (at >= 0) {
      this.index = at;
    } else {
      this.index = 0;
      this.result = null;
      this.draft = '';
    }
    this.render();
  }

  setMode(mode) {
    this.mode = mode;
    this.result = null;
    this.draft = '';
  }

  go(step) {
    if (this.busy) return;
    this.index = Math.max(0, Math.min(this.queue.length - 1, this.index + step));
    this.result = null;
    this.draft = '';
    this.render();
    if (this.review) {
      if (this.env.reloadReview) this.env.reloadReview();
    } else {
      const row = this.current();
      if (row) this.play(row);
    }
  }

  play(row) {
    return Promise.resolve(this.env.audio.play(row)).catch((e) => console.warn('play failed:', e));
  }

  // The attempt as stored, and the row after it (or null).
  async storeAttempt(row, kind, input, diff) {
    const { bridge } = this.env;
    if (row.isMediaSegment) {
      const seg = await bridge.mediaAttemptAdd({
        segmentId: row.id, kind, inputText: input, score: diff.score, hintsUsed: 0, missingWords: missingWords(diff),
      });
      if (!seg) return null;
      return { ...row, box: seg.box, dueAt: seg.dueAt, starred: seg.starred, attempts: seg.attempts };
    }
    return (await bridge.attemptAdd({ sentenceId: row.id, kind, inputText: input, score: diff.score })) || null;
  }

  // A result belongs to the row it was made for; rows may move while an answer is stored.
  settle(row, result) {
    const at = this.queue.findIndex((r) => rowKey(r) === rowKey(row));
    if (at >= 0 && at === this.index) this.result = result;
    if (at >= 0 && result.updated) this.queue[at] = { ...this.queue[at], ...result.updated };
  }

  async check(row, input, giveUp) {
    if (this.result || this.busy) return;
    if (!giveUp && !String(input).trim()) return;
    const diff = wordDiff(row.text, input);
    this.busy = 'scoring';
    let result;
    try {
      result = { diff, updated: await this.storeAttempt(row, 'dictation', input, diff) };
    } catch (e) {
      result = { diff, updated: null, error: errorText(e) };
    }
    this.busy = null;
    this.settle(row, result);
    this.render();
    this.env.refreshDue();
  }

  async toggleRecord(row) {
    if (this.busy === 'recording') {
      this.mic.stop();
      return;
    }
    if (this.busy) return;
        this.result = null;
    this.busy = 'recording';
    this.render();
    let samples;
    try {
      samples = await this.mic.record(RECORD_LIMIT_MS);
    } catch (e) {
      this.busy = null;
      this.settle(row, { diff: wordDiff(row.text, ''), error: t('p.ex.micError', { msg: errorText(e) }) });
      this.render();
      return;
    }
    this.busy = 'scoring';
    this.render();
    const myVoiceUrl = this.env.makeUrl(wavBytes(samples, this.mic.sampleRate || 16000));
    let result;
    try {
      const server = await this.env.bridge.offlineEnsure(false);
      const heard = await this.env.transcribe(server, samples, 16000, row.lang);
      const diff = wordDiff(row.text, heard);
      const updated = await this.storeAttempt(row, 'speaking', heard, diff);
      result = { diff, heard, myVoiceUrl, updated };
      this.env.refreshDue();
    } catch (e) {
      result = { diff: wordDiff(row.text, ''), myVoiceUrl, error: t('p.ex.gemmaError', { msg: errorText(e) }) };
    }
    this.env.bridge.offlineRelease();
    this.busy = null;
    this.settle(row, result);
    this.render();
  }

  render() {
    const { doc } = this.env;
    const root = this.root;
    if (!root) return;
    root.replaceChildren();
    const row = this.current();
    if (!row) {
      root.append(emptyState(doc, this.review ? 'check' : 'inbox', t(this.review ? 'p.review.none' : 'p.ex.empty')));
      return;
    }
    const n = this.queue.length;
    const i = this.index + 1;
    const last = this.index >= n - 1;
    const card = el(doc, 'div', { class: 'vl-card p-ex' });
    card.append(el(doc, 'div', { class: 'p-ex-head' },
      el(doc, 'div', { class: 'p-ex-count' },
        el(doc, 'span', { class: 'p-ex-counter', text: t('p.ex.counter', { i, n }) }),
        el(doc, 'div', { class: 'p-bar p-ex-progress' }, el(doc, 'div', { class: 'p-bar-fill', style: `width:${(i / n) * 100}%` }))),
      el(doc, 'div', { class: 'vl-row' },
        el(doc, 'button', {
          class: 'vl-btn p-ex-prev', disabled: this.index === 0, onclick: () => this.go(-1),
        }, icon('left', 'h-4 w-4', doc), t('p.ex.prev')),
        el(doc, 'button', {
          class: this.result ? 'vl-btn vl-btn-primary p-ex-next' : 'vl-btn p-ex-next',
          disabled: last && !this.review,
          onclick: () => this.go(1),
        }, t('p.ex.next'), icon('right', 'h-4 w-4', doc)))));

    card.append(el(doc, 'div', { class: 'p-ex-listen' },
      el(doc, 'button', {
        class: 'p-bigplay', title: t('p.ex.listen'), 'aria-label': t('p.ex.listen'), disabled: !row.hasAudio, onclick: () => this.play(row),
      }, icon('headphones', 'h-7 w-7', doc)),
      el(doc, 'span', { class: 'vl-dim', text: t('p.ex.listen') })));

    card.append(this.mode === 'speaking' ? this.speakingBody(row) : this.dictationBody(row));
    if (this.result) card.append(this.resultView(row));
    root.append(card);
    // Focusing inside a hidden tab would only force a layout of the whole page.
    if (this.mode !== 'speaking' && !this.result && !(root.closest && root.closest('[hidden]'))) {
      const field = root.querySelector('textarea');
      if (field && field.focus) field.focus();
    }
  }

  dictationBody(row) {
    const { doc } = this.env;
    const field = el(doc, 'textarea', {
      class: 'vl-input p-ex-field', rows: 3, spellcheck: 'false', placeholder: t('p.ex.writePlaceholder'), readonly: !!this.result,
    });
    field.value = this.draft;
    field.addEventListener('input', () => {
      this.draft = field.value;
    });
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        this.check(row, field.value, false);
      }
    });
    const body = el(doc, 'div', { class: 'p-ex-body' }, field);
    if (!this.result) {
      body.append(el(doc, 'div', { class: 'vl-row p-ex-actions' },
        el(doc, 'button', { class: 'vl-btn vl-btn-primary p-ex-check', disabled: !!this.busy, onclick: () => this.check(row, this.draft, false) },
          icon('check', 'h-4 w-4', doc), t('p.ex.check')),
        el(doc, 'button', { class: 'vl-btn p-ex-give', disabled: !!this.busy, onclick: () => this.check(row, this.draft, true) },
          icon('eye', 'h-4 w-4', doc), t('p.ex.showAnswer'))));
    }
    return body;
  }

  speakingBody(row) {
    const { doc } = this.env;
    const hidden = this.hideText && !this.result;
    const label = this.busy === 'recording' ? 'p.ex.recording' : this.busy === 'scoring' ? 'p.ex.transcribing' : 'p.ex.record';
    const sw = el(doc, 'input', { type: 'checkbox', class: 'p-switch-input' });
    sw.checked = this.hideText;
    sw.addEventListener('change', () => {
      this.hideText = sw.checked;
      this.render();
    });
    return el(doc, 'div', { class: 'p-ex-body p-ex-speak' },
      el(doc, 'div', { class: hidden ? 'p-say is-hidden' : 'p-say', text: row.text }),
      el(doc, 'div', { class: 'vl-row p-ex-actions' },
        el(doc, 'button', {
          class: this.busy === 'recording' ? 'vl-btn p-rec is-recording' : 'vl-btn vl-btn-primary p-rec',
          disabled: this.busy === 'scoring',
          onclick: () => this.toggleRecord(row),
        }, icon(this.busy === 'recording' ? 'stop' : 'mic', 'h-4 w-4', doc), t(label)),
        el(doc, 'label', { class: 'p-switch' }, sw, el(doc, 'span', { class: 'p-switch-track' }), el(doc, 'span', { text: t('p.ex.hideText') }))));
  }

  resultView(row) {
    const { doc } = this.env;
    const r = this.result;
    if (r.error) return el(doc, 'div', { class: 'p-error', role: 'alert', text: r.error });
    const box = el(doc, 'div', { class: 'p-result' }, scoreBlock(doc, r.diff), diffChips(doc, r.diff));
    if (this.mode === 'speaking' && r.heard !== undefined) {
      box.append(el(doc, 'div', { class: 'p-heard', text: t('p.ex.heard', { text: r.heard.trim() ? r.heard : '…' }) }));
    }
    // A lesson segment has no translation until one is made.
    if (row.translation) box.append(el(doc, 'div', { class: 'p-meaning', text: t('p.ex.translation', { text: row.translation }) }));
    if (r.myVoiceUrl) {
      box.append(el(doc, 'button', { class: 'vl-btn p-myvoice', onclick: () => this.env.audio.playUrl(r.myVoiceUrl) },
        icon('play', 'h-4 w-4', doc), t('p.ex.myVoice')));
    }
    if (this.review && r.updated) {
      const passed = r.diff.score >= PASS_SCORE;
      box.append(el(doc, 'div', {
        class: passed ? 'p-sched is-pass' : 'p-sched is-fail',
        text: passed ? t('p.ex.passed', { box: r.updated.box, days: LEITNER_DAYS[r.updated.box] }) : t('p.ex.failed'),
      }));
    }
    return box;
  }
}
