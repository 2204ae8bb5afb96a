// The practice window: header with the tabs and the speed selector, and one module per tab
// (Listen, Dictation, Write, Speak, Review, Stats) mounted on a shared context.
import { createDictationTab } from './dictationTab.js';
import { Exercise } from './exercise.js';
import { applyI18n, initI18n, onLangChange, t, uiLang } from './i18nDom.js';
import { applyIcons } from './icons.js';
import { MicRecorder } from './micRecorder.js';
import { PracticeAudio, SPEEDS, speedLabel } from './practiceAudio.js';
import { createListenTab } from './practiceListen.js';
import { createStatsTab } from './practiceStats.js';
import { createPlayerJump } from './playerJump.js';
import { dueRows, reviewQueue } from './reviewQueue.js';

export const TABS = Object.freeze(['listen', 'dictation', 'write', 'speak', 'review', 'stats']);

async function gemmaTranscribe(...args) {
  const m = await import('./gemmaClient.js');
  return m.gemmaTranscribe(...args);
}

const wavUrl = (bytes) => URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));

// deps replace the browser's pieces in tests.
export function createPractice({ bridge, doc = globalThis.document, win = globalThis.window, deps = {} }) {
  const d = {
    initI18n,
    onLangChange,
    makeUrl: wavUrl,
    transcribe: gemmaTranscribe,
    newMic: () => new MicRecorder(),
    confirm: (text) => win.confirm(text),
    alert: (text) => win.alert(text),
    sleep: undefined,
    now: undefined,
    createDictationTab,
    ...deps,
  };
  const $ = (id) => doc.getElementById(id);
  const audio = new PracticeAudio({ bridge, audio: $('p-audio'), makeUrl: d.makeUrl });
  const state = { tab: 'listen', dueCount: 0, reviewMode: 'dictation' };

  let toastTimer = null;
  function toast(text) {
    const box = $('p-toast');
    if (!box) return;
    box.textContent = text;
    box.classList.add('is-on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => box.classList.remove('is-on'), 2600);
  }

  const jump = createPlayerJump(bridge, { sleep: d.sleep, now: d.now });
  async function openInPlayer(row) {
    const r = await jump(row);
    if (r.error !== undefined) toast(String(r.error));
    return r;
  }

  // The context every tab module receives.
  const ctx = {
    doc,
    win,
    bridge,
    audio,
    t,
    uiLang,
    toast,
    confirm: (text) => d.confirm(text),
    alert: (text) => d.alert(text),
    openInPlayer,
    refreshDue: () => refreshDue(),
    currentTab: () => state.tab,
    onSentences: (rows) => {
      write.setQueue(rows);
      speak.setQueue(rows);
    },
  };

  const exEnv = () => ({
    doc, bridge, audio, refreshDue: ctx.refreshDue, transcribe: d.transcribe, makeUrl: d.makeUrl, mic: d.newMic(),
  });
  const write = new Exercise($('p-write'), { mode: 'dictation' }, exEnv());
  const speak = new Exercise($('p-speak'), { mode: 'speaking' }, exEnv());
  const review = new Exercise($('p-review'), { mode: 'dictation', review: true }, { ...exEnv(), reloadReview: () => loadReview() });
  ctx.exercises = { write, speak, review };

  const listen = createListenTab(ctx, doc.querySelector('[data-panel="listen"]'));
  const stats = createStatsTab(ctx, $('p-stats'));
  const dictation = d.createDictationTab(ctx, doc.querySelector('[data-panel="dictation"]'));

  // Both due lists; a failing one counts as empty and its text is shown once.
  const told = new Set();
  const tellOnce = (e) => {
    const text = String(e);
    if (!told.has(text)) toast(text);
    told.add(text);
    return [];
  };
  async function fetchDue() {
    const [sentences, segments] = await Promise.all([
      Promise.resolve().then(() => bridge.sentencesList({ due: true })).catch(tellOnce),
      Promise.resolve().then(() => bridge.mediaDueList()).catch(tellOnce),
    ]);
    return { sentences: sentences || [], segments: segments || [] };
  }

  // The language of each lesson that has due segments, so they are transcribed in it.
  async function lessonLangs(segments) {
    const langs = new Map();
    if (!segments.length) return langs;
    try {
      for (const item of (await bridge.mediaList()) || []) langs.set(item.id, item.lang);
    } catch (e) {
      console.warn('vl_media_list failed:', e);
    }
    return langs;
  }

  function showDue() {
    const badge = $('p-due-badge');
    badge.textContent = String(state.dueCount);
    badge.hidden = state.dueCount === 0;
    if (state.tab === 'review') $('p-review-due').textContent = t('p.review.due', { n: state.dueCount });
  }

  let reviewGen = 0;
  async function loadReview() {
    const mine = ++reviewGen;
    const { sentences, segments } = await fetchDue();
    const langs = await lessonLangs(segments);
    if (mine !== reviewGen) return;
    const due = dueRows(sentences, segments, (id) => langs.get(id));
    state.dueCount = due.length;
    $('p-review-due').textContent = t('p.review.due', { n: state.dueCount });
    showDue();
    review.setQueue(reviewQueue(due, review.mode));
  }

  let dueGen = 0;
  async function refreshDue() {
    const mine = ++dueGen;
    const { sentences, segments } = await fetchDue();
    if (mine !== dueGen) return;
    state.dueCount = sentences.length + segments.length;
    showDue();
  }

  const tabs = {
    listen: { show() {}, render: () => listen.render() },
    dictation,
    write: { show() {}, render: () => write.render() },
    speak: { show() {}, render: () => speak.render() },
    review: { show: () => loadReview(), render: () => review.render() },
    stats: { show: () => stats.renderStats(), render: () => stats.renderStats() },
  };

  function showTab(name) {
    if (!tabs[name]) return;
    state.tab = name;
    for (const b of doc.querySelectorAll('[data-tab]')) {
      const on = b.dataset.tab === name;
      b.classList.toggle('is-on', on);
      b.setAttribute('aria-selected', String(on));
    }
    for (const s of doc.querySelectorAll('[data-panel]')) s.hidden = s.dataset.panel !== name;
    if (name === 'write') write.render();
    const shown = tabs[name].show && tabs[name].show();
    if (shown && shown.catch) shown.catch((e) => console.warn(`tab ${name}:`, e));
  }

  function setReviewMode(mode) {
    state.reviewMode = mode;
    review.setMode(mode);
    for (const b of doc.querySelectorAll('[data-review-mode]')) b.classList.toggle('is-on', b.dataset.reviewMode === mode);
    return loadReview();
  }

  function onLanguage() {
    applyI18n(doc);
    listen.render();
    if (dictation.render) dictation.render();
    write.render();
    speak.render();
    review.render();
    if (state.tab === 'review') showDue();
    if (state.tab === 'stats') stats.renderStats();
  }

  function wire() {
    const speed = $('p-speed');
    for (const v of SPEEDS) {
      const o = doc.createElement('option');
      o.value = String(v);
      o.textContent = speedLabel(v);
      if (v === 1) o.setAttribute('selected', '');
      speed.append(o);
    }
    speed.addEventListener('change', () => audio.setRate(Number(speed.value)));
    for (const b of doc.querySelectorAll('[data-tab]')) b.addEventListener('click', () => showTab(b.dataset.tab));
    for (const b of doc.querySelectorAll('[data-review-mode]')) {
      b.addEventListener('click', () => setReviewMode(b.dataset.reviewMode));
    }
    for (const b of doc.querySelectorAll('[data-review-mode]')) b.classList.toggle('is-on', b.dataset.reviewMode === state.reviewMode);
    doc.addEventListener('keydown', (e) => {
      if (state.tab === 'dictation' && dictation.onKey) dictation.onKey(e);
    });
  }

  async function start() {
    try {
      await d.initI18n(bridge);
    } catch (e) {
      console.warn('texts failed:', e);
    }
    applyIcons(doc);
    d.onLangChange(onLanguage);
    wire();
    bridge.onSentenceAdded((row) => listen.onSentenceAdded(row));
    showTab('listen');
    write.render();
    speak.render();
    review.render();
    try {
      await listen.loadSessions();
      await refreshDue();
    } finally {
      // The program shows the window once a frame drawn after this holds the page.
      doc.documentElement.dataset.ready = '';
    }
  }

  return { state, ctx, start, showTab, loadReview, refreshDue, setReviewMode, listen, stats, dictation, write, speak, review, audio };
}

if (typeof window !== 'undefined' && window.bridge && window.document && !window.__practiceManual) {
  const page = createPractice({ bridge: window.bridge });
  page.start().catch((e) => console.error(e));
}
