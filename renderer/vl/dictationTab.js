// The Dictation tab (media lessons). The practice window mounts it like every other tab:
// createDictationTab(ctx, root) answers {show, render, onKey}; show runs each time the tab is
// shown, render when the interface language changes, onKey for key presses while it is shown.
// ctx is the window's shared context (see createPractice in practice.js).
import {
  ORIGIN_TONE, baseName, finalScore, firstLetters, itemLine, lessonProgress, nextUnpassed, penaltyPct,
  pickSelection, revealed, sourceKind, timeRange, words,
} from './dictationRules.js';
import { diffChips, el, emptyState, scoreBlock } from './exercise.js';
import { t, uiLang } from './i18nDom.js';
import { icon } from './icons.js';
import { PASS_SCORE } from './protocol.js';
import { errorText, missingWords } from './reviewQueue.js';
import { wordDiff } from './wordDiff.js';

async function gemmaTranslateText(...args) {
  const m = await import('./gemmaClient.js');
  return m.gemmaTranslateText(...args);
}

const freshDict = () => ({
  draft: '', hintsUsed: 0, wordCountHint: false, firstLettersHint: false, revealedWords: 0,
  result: null, translating: false, translateErr: null,
});

// deps: {translateText} replaces the on-device translation in tests.
export function createDictationTab(ctx, root, deps = {}) {
  const { doc, bridge } = ctx;
  const translateText = deps.translateText || gemmaTranslateText;
  const st = {
    mediaItems: [],
    selectedMediaId: null,
    mediaSegments: [],
    segIndex: 0,
    pickedFile: null,
    pickedSub: null,
    activePrepId: null,
    dictState: freshDict(),
    toolsMissing: null,
    progress: null, // {percent, stage, warning} while the box shows
  };

  // The static part: the sources column and the lesson area.
  const linkField = el(doc, 'input', { class: 'vl-input d-link', type: 'text', spellcheck: 'false' });
  const fileBtn = el(doc, 'button', { class: 'vl-btn d-file' });
  const subBtn = el(doc, 'button', { class: 'vl-btn d-sub' });
  const subClear = el(doc, 'button', { class: 'vl-btn vl-btn-ghost vl-btn-icon d-sub-clear', hidden: true });
  const langSel = el(doc, 'select', { class: 'vl-input d-lang' });
  const prepareBtn = el(doc, 'button', { class: 'vl-btn vl-btn-primary d-prepare' });
  const warnBox = el(doc, 'div', { class: 'd-warn', role: 'alert', hidden: true });
  const stageLabel = el(doc, 'span', { class: 'd-stage' });
  const cancelBtn = el(doc, 'button', { class: 'vl-btn vl-btn-ghost d-cancel' });
  const barFill = el(doc, 'div', { class: 'p-bar-fill d-prog-fill' });
  const progWarn = el(doc, 'div', { class: 'd-prog-warn', hidden: true });
  const progBox = el(doc, 'div', { class: 'd-prog', hidden: true },
    el(doc, 'div', { class: 'd-prog-head' }, stageLabel, cancelBtn),
    el(doc, 'div', { class: 'p-bar d-prog-bar' }, barFill),
    progWarn);
  const heading = el(doc, 'h2', { class: 'd-heading' });
  const listEl = el(doc, 'div', { class: 'd-items' });
  const mainEl = el(doc, 'div', { class: 'd-main' });
  root.replaceChildren(
    el(doc, 'aside', { class: 'vl-card d-side' },
      el(doc, 'div', { class: 'd-form' },
        heading,
        warnBox,
        el(doc, 'div', { class: 'd-line' }, linkField, fileBtn),
        el(doc, 'div', { class: 'd-line' }, subBtn, subClear),
        el(doc, 'div', { class: 'd-line' }, langSel, prepareBtn),
        progBox),
      listEl),
    el(doc, 'div', { class: 'd-lesson' }, mainEl));
  for (const code of ['en', 'vi']) langSel.append(el(doc, 'option', { value: code, selected: code === 'en' }));

  function staticTexts() {
    heading.textContent = t('dict.sources');
    linkField.setAttribute('placeholder', t('dict.ytPlaceholder'));
    fileBtn.replaceChildren(icon('folder', 'h-4 w-4', doc), t('dict.pickFile'));
    subBtn.replaceChildren(icon('subtitles', 'h-4 w-4', doc), st.pickedSub ? baseName(st.pickedSub) : t('dict.pickSub'));
    subBtn.title = st.pickedSub || '';
    subClear.replaceChildren(icon('x', 'h-4 w-4', doc));
    subClear.title = t('dict.clearSub');
    for (const o of langSel.options) o.textContent = t(`dict.lang.${o.value}`);
    prepareBtn.replaceChildren(icon('wave', 'h-4 w-4', doc), t('dict.prepare'));
    cancelBtn.textContent = t('dict.cancel');
    if (st.toolsMissing) {
      warnBox.replaceChildren(icon('alert', 'h-4 w-4 d-warn-ico', doc),
        el(doc, 'span', { text: t('dict.toolsMissing', { list: st.toolsMissing.missing.join(', '), dir: st.toolsMissing.dir }) }));
    }
    if (st.progress) stageLabel.textContent = t(`dict.stage.${st.progress.stage}`);
  }

  function showProgress(percent, stage) {
    st.progress = { percent, stage };
    progBox.hidden = false;
    barFill.setAttribute('style', `width:${Math.max(0, Math.min(100, percent))}%`);
    stageLabel.textContent = t(`dict.stage.${stage}`);
  }

  function hideProgress() {
    st.progress = null;
    progBox.hidden = true;
  }

  // ---- loading ----

  let listGen = 0;
  async function loadMediaItems() {
    const mine = ++listGen;
    let items;
    try {
      items = (await bridge.mediaList()) || [];
    } catch (e) {
      if (mine === listGen) ctx.toast(errorText(e));
      return;
    }
    if (mine !== listGen) return;
    st.mediaItems = items;
    st.selectedMediaId = pickSelection(items, st.selectedMediaId);
    renderMediaList();
    await loadMediaSegments();
  }

  const selectedItem = () => st.mediaItems.find((i) => i.id === st.selectedMediaId) || null;

  let segGen = 0;
  async function loadMediaSegments() {
    const mine = ++segGen;
    const item = selectedItem();
    let segs = [];
    if (item && item.status === 'ready') {
      try {
        segs = (await bridge.mediaSegmentsList(item.id)) || [];
      } catch (e) {
        if (mine === segGen) ctx.toast(errorText(e));
      }
    }
    // A newer selection or reload draws its own lesson.
    if (mine !== segGen) return;
    st.mediaSegments = segs.slice().sort((a, b) => a.idx - b.idx);
    if (st.segIndex >= st.mediaSegments.length) st.segIndex = Math.max(0, st.mediaSegments.length - 1);
    renderDictationMain();
  }

  function selectMediaItem(id) {
    st.selectedMediaId = id;
    st.segIndex = 0;
    st.dictState = freshDict();
    renderMediaList();
    return loadMediaSegments();
  }

  async function deleteItem(item) {
    if (!ctx.confirm(t('dict.deleteConfirm'))) return;
    try {
      await bridge.mediaDelete(item.id);
    } catch (e) {
      ctx.toast(errorText(e));
      return;
    }
    if (st.selectedMediaId === item.id) {
      st.selectedMediaId = null;
      st.segIndex = 0;
      st.dictState = freshDict();
    }
    await loadMediaItems();
    ctx.refreshDue();
  }

  // ---- the sources column ----

  function originBadge(origin) {
    const tone = ORIGIN_TONE[origin] || 'brand';
    return el(doc, 'span', { class: `d-badge is-${tone}`, text: t(`dict.origin.${origin}`) });
  }

  function statusBadge(item) {
    if (item.status === 'preparing') return el(doc, 'span', { class: 'd-badge is-busy', text: t('dict.status.preparing') });
    if (item.status === 'failed') return el(doc, 'span', { class: 'd-badge is-failed', text: t('dict.status.failed') });
    return originBadge(item.subOrigin);
  }

  function renderMediaList() {
    listEl.replaceChildren();
    if (!st.mediaItems.length) {
      listEl.append(emptyState(doc, 'video', t('dict.empty')));
      return;
    }
    const frag = doc.createDocumentFragment();
    for (const item of st.mediaItems) {
      const on = item.id === st.selectedMediaId;
      const del = el(doc, 'button', {
        class: 'vl-btn vl-btn-ghost vl-btn-icon d-del',
        title: t('dict.delete'),
        'aria-label': t('dict.delete'),
        onclick: (e) => {
          e.stopPropagation();
          deleteItem(item);
        },
      }, icon('trash', 'h-4 w-4', doc));
      frag.append(el(doc, 'div', {
        class: on ? 'd-item is-on' : 'd-item',
        role: 'button',
        tabindex: '0',
        'data-id': item.id,
        title: item.sourceUrl || null,
        onclick: () => selectMediaItem(item.id),
      },
      el(doc, 'div', { class: 'd-item-top' }, el(doc, 'div', { class: 'd-item-title', text: item.title }), del),
      el(doc, 'div', { class: 'd-item-meta' }, statusBadge(item),
        el(doc, 'span', { class: item.status === 'failed' ? 'd-item-line is-failed' : 'd-item-line', text: itemLine(item, uiLang()) }))));
    }
    listEl.append(frag);
  }

  // ---- the lesson view ----

  function current() {
    return st.mediaSegments[st.segIndex] || null;
  }

  function goMediaSegment(position) {
    if (!st.mediaSegments.length) return;
    st.segIndex = Math.max(0, Math.min(st.mediaSegments.length - 1, position));
    st.dictState = freshDict();
    renderDictationMain();
    playMediaSegment(current());
  }

  function playMediaSegment(seg) {
    if (!seg) return Promise.resolve(false);
    return Promise.resolve(ctx.audio.playSegment(seg)).catch((e) => {
      console.warn('clip failed:', e);
      return false;
    });
  }

  function useHint(kind) {
    const ds = st.dictState;
    const seg = current();
    if (!seg || ds.result) return;
    if (kind === 'wordCount') {
      if (ds.wordCountHint) return;
      ds.wordCountHint = true;
    } else if (kind === 'firstLetters') {
      if (ds.firstLettersHint) return;
      ds.firstLettersHint = true;
    } else {
      const n = words(seg.text).length;
      if (ds.revealedWords >= n) return;
      ds.revealedWords += 1;
    }
    ds.hintsUsed += 1;
    renderDictationMain();
  }

  async function checkMediaDictation(seg, text) {
    const ds = st.dictState;
    if (ds.result || ds.checking || !String(text).trim()) return;
    ds.checking = true;
    const diff = wordDiff(seg.text, text);
    const score = finalScore(diff.score, ds.hintsUsed);
    let updated = null;
    let error = null;
    try {
      updated = await bridge.mediaAttemptAdd({
        segmentId: seg.id, kind: 'dictation', inputText: text, score, hintsUsed: ds.hintsUsed, missingWords: missingWords(diff),
      });
    } catch (e) {
      error = errorText(e);
    }
    ds.checking = false;
    // The answer may come after the user moved on: merge it into its own segment only.
    const at = st.mediaSegments.findIndex((s) => s.id === seg.id && s.startMs === seg.startMs);
    if (updated && at >= 0) st.mediaSegments[at] = { ...st.mediaSegments[at], ...updated };
    if (st.dictState === ds && current() && current().id === seg.id) {
      ds.result = { diff, finalScore: score, autoStarred: score < PASS_SCORE, updated, error };
    }
    await refreshListOnly();
    renderDictationMain();
    ctx.refreshDue();
  }

  async function refreshListOnly() {
    try {
      st.mediaItems = (await bridge.mediaList()) || [];
    } catch (e) {
      ctx.toast(errorText(e));
    }
    renderMediaList();
  }

  async function translateMediaSegment(seg, sourceLang) {
    const ds = st.dictState;
    if (ds.translating) return;
    ds.translating = true;
    ds.translateErr = null;
    renderDictationMain();
    try {
      const server = await bridge.offlineEnsure(false);
      const target = sourceLang === 'en' ? 'vi' : 'en';
      const tr = await translateText(server, seg.text, sourceLang, target);
      await bridge.mediaSegmentTranslation(seg.id, tr);
      for (const s of st.mediaSegments) if (s.id === seg.id && s.startMs === seg.startMs) s.translation = tr;
      seg.translation = tr;
    } catch (e) {
      ds.translateErr = t('p.ex.gemmaError', { msg: errorText(e) });
    }
    try {
      bridge.offlineRelease();
    } catch (e) {
      console.warn('release failed:', e);
    }
    ds.translating = false;
    renderDictationMain();
  }

  function headerCard(item) {
    const p = lessonProgress(st.mediaSegments);
    return el(doc, 'div', { class: 'vl-card d-head' },
      el(doc, 'div', { class: 'd-head-top' },
        el(doc, 'div', { class: 'd-head-title', text: item.title, title: item.sourceUrl || null }),
        originBadge(item.subOrigin)),
      el(doc, 'div', { class: 'd-head-prog' },
        el(doc, 'span', { class: 'd-head-count', text: t('dict.progress', p) }),
        el(doc, 'button', {
          class: 'vl-btn d-next-unpassed',
          onclick: () => {
            const at = nextUnpassed(st.mediaSegments, st.segIndex);
            if (at < 0) ctx.alert(t('dict.allPassed'));
            else goMediaSegment(at);
          },
        }, icon('right', 'h-4 w-4', doc), t('dict.nextUnpassed'))),
      el(doc, 'div', { class: 'p-bar d-head-bar' },
        el(doc, 'div', { class: 'p-bar-fill', style: `width:${p.total ? (p.done / p.total) * 100 : 0}%` })));
  }

  function hintsView(seg) {
    const ds = st.dictState;
    const box = el(doc, 'div', { class: 'd-hints' });
    if (ds.wordCountHint) box.append(el(doc, 'div', { class: 'd-hint', text: t('dict.hint.wordCountVal', { n: words(seg.text).length }) }));
    if (ds.firstLettersHint) box.append(el(doc, 'div', { class: 'd-hint d-mono', text: firstLetters(seg.text) }));
    if (ds.revealedWords > 0) box.append(el(doc, 'div', { class: 'd-hint', text: revealed(seg.text, ds.revealedWords) }));
    return box.childNodes.length ? box : null;
  }

  function resultView(seg) {
    const ds = st.dictState;
    const r = ds.result;
    const score = r.finalScore;
    const box = el(doc, 'div', { class: 'p-result' }, scoreBlock(doc, r.diff, score), diffChips(doc, r.diff));
    if (r.error) box.append(el(doc, 'div', { class: 'p-error', role: 'alert', text: r.error }));
    if (r.autoStarred) box.append(el(doc, 'div', { class: 'p-sched is-fail', text: t('dict.autoStarred') }));
    const item = selectedItem();
    box.append(el(doc, 'div', { class: 'vl-row d-tr-row' },
      el(doc, 'button', {
        class: 'vl-btn d-translate',
        disabled: ds.translating,
        onclick: () => translateMediaSegment(seg, item ? item.lang : 'en'),
      }, icon('languages', 'h-4 w-4', doc), t(ds.translating ? 'dict.translating' : 'dict.translate'))));
    if (seg.translation) box.append(el(doc, 'div', { class: 'p-meaning', text: t('p.ex.translation', { text: seg.translation }) }));
    if (ds.translateErr) box.append(el(doc, 'div', { class: 'p-error', role: 'alert', text: ds.translateErr }));
    return box;
  }

  function exerciseCard(seg) {
    const ds = st.dictState;
    const n = st.mediaSegments.length;
    const first = st.segIndex === 0;
    const last = st.segIndex >= n - 1;
    const card = el(doc, 'div', { class: 'vl-card p-ex d-ex' });
    card.append(el(doc, 'div', { class: 'p-ex-head' },
      el(doc, 'div', { class: 'p-ex-count' },
        el(doc, 'span', { class: 'p-ex-counter', text: t('p.ex.counter', { i: st.segIndex + 1, n }) }),
        el(doc, 'span', { class: 'd-range', text: timeRange(seg) })),
      el(doc, 'div', { class: 'vl-row' },
        el(doc, 'button', {
          class: 'vl-btn vl-btn-icon d-prev', title: t('p.ex.prev'), 'aria-label': t('p.ex.prev'), disabled: first,
          onclick: () => goMediaSegment(st.segIndex - 1),
        }, icon('left', 'h-4 w-4', doc)),
        el(doc, 'button', {
          class: ds.result ? 'vl-btn vl-btn-primary d-next' : 'vl-btn d-next', disabled: last,
          onclick: () => goMediaSegment(st.segIndex + 1),
        }, t('p.ex.next'), icon('right', 'h-4 w-4', doc)))));

    card.append(el(doc, 'div', { class: 'p-ex-listen' },
      el(doc, 'button', {
        class: 'p-bigplay d-play', title: t('dict.replayHint'), 'aria-label': t('dict.replayHint'), onclick: () => playMediaSegment(seg),
      }, icon('play', 'h-7 w-7', doc)),
      el(doc, 'span', { class: 'vl-dim', text: t('dict.replayHint') })));

    const hints = hintsView(seg);
    if (hints) card.append(hints);

    const field = el(doc, 'textarea', {
      class: 'vl-input p-ex-field d-field', rows: 3, spellcheck: 'false', placeholder: t('p.ex.writePlaceholder'), readonly: !!ds.result,
    });
    field.value = ds.draft;
    field.addEventListener('input', () => {
      ds.draft = field.value;
    });
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        checkMediaDictation(seg, field.value);
      }
    });
    const body = el(doc, 'div', { class: 'p-ex-body' }, field);
    if (!ds.result) {
      const nWords = words(seg.text).length;
      body.append(el(doc, 'div', { class: 'vl-row p-ex-actions d-actions' },
        el(doc, 'button', { class: 'vl-btn vl-btn-primary d-check', onclick: () => checkMediaDictation(seg, ds.draft) },
          icon('check', 'h-4 w-4', doc), t('p.ex.check')),
        el(doc, 'span', { class: 'd-gap' }),
        el(doc, 'button', { class: 'vl-btn d-hint-btn', 'data-hint': 'wordCount', disabled: ds.wordCountHint, onclick: () => useHint('wordCount') },
          icon('list', 'h-4 w-4', doc), t('dict.hint.wordCount')),
        el(doc, 'button', { class: 'vl-btn d-hint-btn', 'data-hint': 'firstLetters', disabled: ds.firstLettersHint, onclick: () => useHint('firstLetters') },
          icon('lightbulb', 'h-4 w-4', doc), t('dict.hint.firstLetters')),
        el(doc, 'button', { class: 'vl-btn d-hint-btn', 'data-hint': 'nextWord', disabled: ds.revealedWords >= nWords, onclick: () => useHint('nextWord') },
          icon('eye', 'h-4 w-4', doc), t('dict.hint.nextWord'))));
      if (ds.hintsUsed > 0) {
        body.append(el(doc, 'div', { class: 'd-penalty', text: t('dict.hint.penalty', { n: ds.hintsUsed, pct: penaltyPct(ds.hintsUsed) }) }));
      }
    }
    card.append(body);
    if (ds.result) card.append(resultView(seg));
    return { card, field };
  }

  function renderDictationMain() {
    mainEl.replaceChildren();
    const item = selectedItem();
    if (!item || item.status !== 'ready' || !st.mediaSegments.length) {
      if (item && item.status === 'failed' && item.errorMessage) {
        mainEl.append(el(doc, 'div', { class: 'vl-card d-failed', role: 'alert' },
          icon('alert', 'h-5 w-5', doc), el(doc, 'span', { text: item.errorMessage })));
      } else {
        mainEl.append(emptyState(doc, 'video', t('dict.pickToLearn')));
      }
      return;
    }
    const seg = current();
    mainEl.append(headerCard(item));
    const { card, field } = exerciseCard(seg);
    mainEl.append(card);
    if (!st.dictState.result && field.focus && ctx.currentTab() === 'dictation') field.focus();
  }

  // ---- wiring, once ----

  linkField.addEventListener('input', () => {
    st.pickedFile = null;
  });
  fileBtn.addEventListener('click', async () => {
    let path;
    try {
      path = await bridge.pickMediaFile();
    } catch (e) {
      ctx.alert(errorText(e));
      return;
    }
    if (path === null || path === undefined) return;
    st.pickedFile = path;
    linkField.value = path;
  });
  subBtn.addEventListener('click', async () => {
    let path;
    try {
      path = await bridge.pickSubtitleFile();
    } catch (e) {
      ctx.alert(errorText(e));
      return;
    }
    if (path === null || path === undefined) return;
    st.pickedSub = path;
    subClear.hidden = false;
    staticTexts();
  });
  subClear.addEventListener('click', () => {
    st.pickedSub = null;
    subClear.hidden = true;
    staticTexts();
  });
  prepareBtn.addEventListener('click', () => prepare());
  cancelBtn.addEventListener('click', () => {
    if (st.activePrepId !== null) bridge.mediaCancel(st.activePrepId);
  });

  async function prepare() {
    const raw = linkField.value.trim();
    if (!raw) return;
    const kind = sourceKind(raw, st.pickedFile);
    progWarn.hidden = true;
    showProgress(5, 'init');
    let id;
    try {
      id = await bridge.mediaPrepare({ sourceKind: kind, source: raw, subtitlePath: st.pickedSub, lang: langSel.value === 'vi' ? 'vi' : 'en' });
    } catch (e) {
      hideProgress();
      ctx.alert(errorText(e));
      return;
    }
    st.activePrepId = id;
    await loadMediaItems();
  }

  function onProgress(p) {
    if (!p || typeof p !== 'object') return;
    if (p.stage === 'done' || p.stage === 'failed' || p.stage === 'cancelled') {
      hideProgress();
      st.activePrepId = null;
      if (p.stage === 'done') {
        if (st.selectedMediaId !== p.mediaId) {
          st.segIndex = 0;
          st.dictState = freshDict();
        }
        st.selectedMediaId = p.mediaId;
      }
      loadMediaItems();
      return;
    }
    showProgress(Number(p.percent) || 0, p.stage);
    if (p.warning !== null && p.warning !== undefined) {
      progWarn.textContent = p.warning;
      progWarn.hidden = false;
    }
  }
  if (bridge.onMediaProgress) bridge.onMediaProgress(onProgress);

  async function loadTools() {
    try {
      const tools = await bridge.toolsStatus();
      if (tools && Array.isArray(tools.missing) && tools.missing.length) {
        st.toolsMissing = { missing: tools.missing, dir: tools.dir };
        warnBox.hidden = false;
      } else {
        st.toolsMissing = null;
        warnBox.hidden = true;
      }
    } catch (e) {
      console.warn('vl_status failed:', e);
    }
    staticTexts();
  }

  staticTexts();
  renderMediaList();
  renderDictationMain();
  const toolsReady = loadTools();

  function onKey(e) {
    if (e.ctrlKey && (e.code === 'Space' || e.key === ' ')) {
      e.preventDefault();
      playMediaSegment(current());
    }
  }

  function render() {
    staticTexts();
    renderMediaList();
    renderDictationMain();
  }

  return {
    state: st,
    show: () => loadMediaItems(),
    render,
    onKey,
    toolsReady,
    loadMediaItems,
    renderMediaList,
    renderDictationMain,
    selectMediaItem,
    goMediaSegment,
    checkMediaDictation,
    translateMediaSegment,
    prepare,
    useHint,
  };
}
