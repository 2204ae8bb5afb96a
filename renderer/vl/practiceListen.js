// The Listen tab: the stored sessions, the chosen session's sentences with play, star and
// jump-to-player buttons, deleting a session, and the live append of new sentences.
import { el, emptyState } from './exercise.js';
import { t, uiLang } from './i18nDom.js';
import { ICONS, icon } from './icons.js';
import { canJump } from './playerJump.js';

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (text) => String(text ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
// Row icons are masks painted by the style sheet, so a row's markup stays a handful of plain
// elements; the drawings are those of the icon module.
const ROW_ICONS = ['play', 'star', 'external'];
const ico = (name) => `<i class="p-i p-i-${name}" aria-hidden="true"></i>`;

export function installRowIcons(doc) {
  const root = doc.documentElement;
  if (!root || !root.style || !root.style.setProperty) return;
  const mask = (paths, fill) => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" '
      + `fill="${fill ? 'black' : 'none'}" stroke="black" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${paths}</svg>`;
    return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
  };
  for (const name of ROW_ICONS) root.style.setProperty(`--pi-${name}`, mask(ICONS[name], false));
  root.style.setProperty('--pi-star-on', mask(ICONS.star, true));
  root.style.setProperty('--pi-play-on', mask(ICONS.play, true));
}

const FIRST_ROWS = 40;
const MORE_ROWS = 250;

// Runs fn after the next frame has been painted; a hidden view that runs no frames gets it
// from a timer.
function afterPaint(fn) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  if (globalThis.requestAnimationFrame) globalThis.requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 50);
}

export function sessionDate(ms, lang) {
  const locale = lang === 'vi' ? 'vi-VN' : 'en-US';
  return new Date(ms).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

// ctx: {doc, bridge, audio, openInPlayer, refreshDue, confirm, toast, onSentences}
export function createListenTab(ctx, root) {
  const { doc } = ctx;
  const state = { sessions: [], selectedSession: null, userPicked: false, sentences: [] };
  installRowIcons(doc);
  const sessionsEl = root.querySelector('#p-sessions');
  const sentencesEl = root.querySelector('#p-sentences');
  const deleteBtn = root.querySelector('#p-session-delete');
  const hideSw = root.querySelector('#p-hide-tr');
  const headEl = root.querySelector('#p-sentences-head');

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

  // The sentence list is drawn as one piece of markup with one click handler: a session of
  // hundreds of lines must appear within a frame or two.
  function entryHtml(row) {
    const play = row.hasAudio ? 'p.play' : 'p.noAudio';
    let tools = '';
    if (canJump(row)) {
      tools += `<button class="vl-btn vl-btn-ghost vl-btn-icon p-jump" data-act="jump" title="${esc(t('p.openInPlayer'))}">${ico('external')}</button>`;
    }
    tools += `<button class="vl-btn vl-btn-ghost vl-btn-icon p-star${row.starred ? ' is-on' : ''}" data-act="star" `
      + `title="${esc(t(row.starred ? 'p.unstar' : 'p.star'))}" aria-pressed="${row.starred ? 'true' : 'false'}">${ico('star')}</button>`;
    return `<div class="p-sentence" data-id="${row.id}">`
      + `<button class="p-play" data-act="play" title="${esc(t(play))}"${row.hasAudio ? '' : ' disabled'}>${ico('play')}</button>`
      + `<div class="p-sentence-text"><div class="p-src sel">${esc(row.text)}</div><div class="p-tr">${esc(row.translation)}</div></div>`
      + `<div class="p-sentence-tools">${tools}</div></div>`;
  }

  function entryNode(row) {
    const box = doc.createElement('div');
    box.innerHTML = entryHtml(row);
    return box.firstChild;
  }

  function entryOf(id) {
    return sentencesEl.querySelector(`.p-sentence[data-id="${id}"]`);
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
    const old = entryOf(id);
    if (old) old.replaceWith(entryNode(row));
    ctx.refreshDue();
  }

  function renderSentences() {
    sentencesEl.replaceChildren();
    drawn = 0;
    ++drawGen;
    const session = state.sessions.find((s) => s.id === state.selectedSession);
    headEl.textContent = session ? session.title || t('p.session.untitled') : '';
    if (!state.sentences.length) {
      sentencesEl.append(emptyState(doc, 'list', t('p.empty.sentences')));
      return;
    }
    drawFrom(0, ++drawGen);
  }

  // A long session is drawn a screenful first; the rest follows once that has been painted.
  let drawGen = 0;
  let drawn = 0;
  function drawFrom(from, gen) {
    if (gen !== drawGen) return;
    const to = Math.min(state.sentences.length, from + (from === 0 ? FIRST_ROWS : MORE_ROWS));
    sentencesEl.insertAdjacentHTML('beforeend', state.sentences.slice(from, to).map(entryHtml).join(''));
    drawn = to;
    if (to < state.sentences.length) afterPaint(() => drawFrom(to, gen));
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
    ctx.onSentences(withAudio());
    // Still drawing the list: the new line comes with the rest.
    if (drawn < state.sentences.length - 1) return;
    const node = entryNode(row);
    sentencesEl.append(node);
    drawn = state.sentences.length;
    if (node.scrollIntoView) node.scrollIntoView({ block: 'nearest' });
  }

  sentencesEl.addEventListener('click', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('[data-act]') : null;
    const entry = btn && btn.closest('.p-sentence');
    if (!entry || btn.disabled) return;
    const row = state.sentences.find((r) => String(r.id) === entry.dataset.id);
    if (!row) return;
    const act = btn.dataset.act;
    if (act === 'play') ctx.audio.play(row).catch((err) => ctx.toast(String(err)));
    else if (act === 'jump') ctx.openInPlayer(row);
    else if (act === 'star') star(row.id);
  });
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
