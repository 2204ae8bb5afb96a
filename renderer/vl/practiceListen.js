// The Listen tab: the stored sessions, the chosen session's sentences with play, star and
// jump-to-player buttons, deleting a session, and the live append of new sentences.
import { el, emptyState } from './exercise.js';
import { t, uiLang } from './i18nDom.js';
import { icon } from './icons.js';
import { canJump } from './playerJump.js';

export function sessionDate(ms, lang) {
  const locale = lang === 'vi' ? 'vi-VN' : 'en-US';
  return new Date(ms).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

// ctx: {doc, bridge, audio, openInPlayer, refreshDue, confirm, toast, onSentences}
export function createListenTab(ctx, root) {
  const { doc } = ctx;
  const state = { sessions: [], selectedSession: null, userPicked: false, sentences: [] };
  const sessionsEl = root.querySelector('#p-sessions');
  const sentencesEl = root.querySelector('#p-sentences');
  const deleteBtn = root.querySelector('#p-session-delete');
  const hideSw = root.querySelector('#p-hide-tr');
  const headEl = root.querySelector('#p-sentences-head');
  const entries = new Map();

  const withAudio = () => state.sentences.filter((s) => s.hasAudio);

  async function loadSessions() {
    let list = [];
    try {
      list = (await ctx.bridge.sessionsList()) || [];
    } catch (e) {
      ctx.toast(String(e));
    }
    state.sessions = list;
    if (!list.some((s) => s.id === state.selectedSession)) state.selectedSession = list.length ? list[0].id : null;
    renderSessions();
    await loadSentences();
  }

  async function loadSentences() {
    const id = state.selectedSession;
    let rows = [];
    if (id !== null) {
      try {
        rows = (await ctx.bridge.sentencesList({ sessionId: id })) || [];
      } catch (e) {
        ctx.toast(String(e));
      }
      // Another session was chosen meanwhile: its own load draws.
      if (id !== state.selectedSession) return;
    }
    state.sentences = rows;
    renderSentences();
    ctx.onSentences(withAudio());
  }

  function select(id) {
    state.selectedSession = id;
    state.userPicked = true;
    renderSessions();
    loadSentences();
  }

  function renderSessions() {
    deleteBtn.disabled = state.selectedSession === null;
    sessionsEl.replaceChildren();
    if (!state.sessions.length) {
      sessionsEl.append(emptyState(doc, 'inbox', t('p.empty.sessions')));
      return;
    }
    const frag = doc.createDocumentFragment();
    for (const s of state.sessions) {
      const on = s.id === state.selectedSession;
      const practice = s.kind === 'practice';
      frag.append(el(doc, 'button', {
        class: on ? 'p-session is-on' : 'p-session',
        title: s.sourceUrl || null,
        'data-id': s.id,
        onclick: () => select(s.id),
      },
      el(doc, 'span', { class: practice ? 'p-kind is-practice' : 'p-kind' },
        icon(practice ? 'video' : 'headphones', 'h-3.5 w-3.5', doc), t(practice ? 'p.session.practice' : 'p.session.call')),
      el(doc, 'span', { class: 'p-session-title', text: s.title || t('p.session.untitled') }),
      el(doc, 'span', { class: 'p-session-meta', text: `${sessionDate(s.startedAt, uiLang())} · ${t('p.session.sentences', { n: s.sentenceCount })}` })));
    }
    sessionsEl.append(frag);
  }

  function sentenceEntry(row) {
    const node = el(doc, 'div', { class: 'p-sentence', 'data-id': row.id },
      el(doc, 'button', {
        class: 'p-play', disabled: !row.hasAudio, title: t(row.hasAudio ? 'p.play' : 'p.noAudio'),
        onclick: () => ctx.audio.play(row).catch((e) => ctx.toast(String(e))),
      }, icon('play', 'h-4 w-4', doc)),
      el(doc, 'div', { class: 'p-sentence-text' },
        el(doc, 'div', { class: 'p-src sel', text: row.text }),
        el(doc, 'div', { class: 'p-tr', text: row.translation })));
    const tools = el(doc, 'div', { class: 'p-sentence-tools' });
    if (canJump(row)) {
      tools.append(el(doc, 'button', {
        class: 'vl-btn vl-btn-ghost vl-btn-icon p-jump', title: t('p.openInPlayer'), onclick: () => ctx.openInPlayer(row),
      }, icon('external', 'h-4 w-4', doc)));
    }
    tools.append(el(doc, 'button', {
      class: row.starred ? 'vl-btn vl-btn-ghost vl-btn-icon p-star is-on' : 'vl-btn vl-btn-ghost vl-btn-icon p-star',
      title: t(row.starred ? 'p.unstar' : 'p.star'),
      'aria-pressed': row.starred ? 'true' : 'false',
      onclick: () => star(row.id),
    }, icon('star', 'h-4 w-4', doc)));
    node.append(tools);
    entries.set(row.id, node);
    return node;
  }

  async function star(id) {
    const row = state.sentences.find((s) => s.id === id);
    if (!row) return;
    let next;
    try {
      next = await ctx.bridge.sentenceStar(id, !row.starred);
    } catch (e) {
      ctx.toast(String(e));
      return;
    }
    if (!next) return;
    Object.assign(row, next);
    const old = entries.get(id);
    if (old && old.parentNode) old.replaceWith(sentenceEntry(row));
    ctx.refreshDue();
  }

  function renderSentences() {
    entries.clear();
    sentencesEl.replaceChildren();
    const session = state.sessions.find((s) => s.id === state.selectedSession);
    headEl.textContent = session ? session.title || t('p.session.untitled') : '';
    if (!state.sentences.length) {
      sentencesEl.append(emptyState(doc, 'list', t('p.empty.sentences')));
      return;
    }
    const frag = doc.createDocumentFragment();
    for (const row of state.sentences) frag.append(sentenceEntry(row));
    sentencesEl.append(frag);
  }

  async function deleteSession() {
    const id = state.selectedSession;
    if (id === null) return;
    if (!ctx.confirm(t('p.session.deleteConfirm'))) return;
    try {
      await ctx.bridge.sessionDelete(id);
    } catch (e) {
      ctx.toast(String(e));
    }
    state.selectedSession = null;
    state.userPicked = false;
    await loadSessions();
    ctx.refreshDue();
  }

  function onSentenceAdded(row) {
    if (!row || typeof row !== 'object') return;
    const session = state.sessions.find((s) => s.id === row.sessionId);
    if (!session) {
      if (!state.userPicked) state.selectedSession = row.sessionId;
      return loadSessions();
    }
    session.sentenceCount += 1;
    renderSessions();
    if (row.sessionId !== state.selectedSession) return;
    if (state.sentences.some((s) => s.id === row.id)) return;
    if (!state.sentences.length) sentencesEl.replaceChildren();
    state.sentences.push(row);
    const node = sentenceEntry(row);
    sentencesEl.append(node);
    ctx.onSentences(withAudio());
    if (node.scrollIntoView) node.scrollIntoView({ block: 'nearest' });
  }

  deleteBtn.addEventListener('click', deleteSession);
  hideSw.addEventListener('change', () => sentencesEl.classList.toggle('is-hide-tr', hideSw.checked));

  return {
    state,
    loadSessions,
    loadSentences,
    select,
    onSentenceAdded,
    render() {
      renderSessions();
      renderSentences();
    },
  };
}
