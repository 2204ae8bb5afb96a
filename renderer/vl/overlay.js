// The overlay page: draws the subtitle bubbles and error badges it is sent, follows the look
// setting and the lock state, and lets the user drag the window while it is unlocked.
import { applyI18n, initI18n, onLangChange, t } from './i18nDom.js';
import { OverlayLines, badgeText, mergeLook } from './overlayLines.js';

const bridge = window.bridge;
const root = document.documentElement;
const body = document.body;
const linesEl = document.getElementById('ov-lines');
const badgesEl = document.getElementById('ov-badges');
const hintEl = document.getElementById('ov-hint');
const viewEl = document.getElementById('ov-view');

const lines = new OverlayLines();
const bubbles = new Map();
const badges = new Map();
let editing = false;

function makeBubble(me) {
  const el = document.createElement('div');
  el.className = me ? 'ov-bubble is-me' : 'ov-bubble';
  const src = document.createElement('div');
  src.className = 'ov-src';
  const tr = document.createElement('div');
  tr.className = 'ov-tr';
  if (me) {
    const label = document.createElement('span');
    label.className = 'ov-me';
    label.textContent = t('overlayWin.me');
    tr.append(label);
  }
  const text = document.createElement('span');
  text.className = 'ov-text';
  tr.append(text);
  el.append(src, tr);
  return el;
}

function removeBubbles(keys) {
  for (const key of keys) {
    bubbles.get(key)?.remove();
    bubbles.delete(key);
  }
  fitCheck();
}

function fitCheck() {
  viewEl.classList.toggle('is-clipped', linesEl.offsetHeight > viewEl.clientHeight + 1);
}
const fitObserver = new ResizeObserver(fitCheck);
fitObserver.observe(viewEl);
fitObserver.observe(linesEl);

function showLine(line) {
  if (!line || typeof line !== 'object') return;
  const { key, created, view, removed } = lines.show(line);
  let el = bubbles.get(key);
  if (created) {
    el = makeBubble(view.me);
    el.dataset.key = key;
    bubbles.set(key, el);
    linesEl.append(el);
  }
  el.querySelector('.ov-src').textContent = view.source;
  const text = el.querySelector('.ov-text');
  text.textContent = view.translated || '…';
  text.classList.toggle('is-empty', !view.translated);
  el.hidden = view.hidden;
  removeBubbles(removed);
  fitCheck();
}

function applyLook(value) {
  const look = mergeLook(value);
  root.style.setProperty('--ov-fs', `${look.fontSize}px`);
  body.classList.toggle('no-source', !look.showSource);
  removeBubbles(lines.setMaxLines(look.maxLines));
}

function applyState(state) {
  if (!state || typeof state !== 'object') return;
  editing = state.locked === false;
  body.classList.toggle('is-editing', editing);
  hintEl.hidden = !editing;
}

function applyStatus(status) {
  if (!status || typeof status !== 'object') return;
  const text = badgeText(status, t);
  let el = badges.get(status.stream);
  if (text === null) {
    el?.remove();
    badges.delete(status.stream);
    return;
  }
  if (!el) {
    el = document.createElement('div');
    el.className = 'ov-badge';
    badges.set(status.stream, el);
    badgesEl.append(el);
  }
  el.textContent = text;
}

function relabel() {
  for (const el of linesEl.querySelectorAll('.ov-me')) el.textContent = t('overlayWin.me');
  applyI18n(document);
}

window.addEventListener('mousedown', (e) => {
  if (editing && e.button === 0) {
    e.preventDefault();
    bridge.dragWindow();
  }
});
window.addEventListener('contextmenu', (e) => e.preventDefault());

// The lock state, asked at load before anything else that can fail: the window may have been
// shown unlocked before this page could hear the event, and an unlocked overlay that does not
// know it is an invisible area that eats clicks. The status snapshot answers without announcing
// anything; only when it cannot be read is the overlay command asked for no change (which
// announces the state to every window).
function loadState() {
  let heard = false;
  bridge.onOverlayState((state) => {
    heard = true;
    applyState(state);
  });
  bridge
    .status()
    .then((status) => status && status.overlay)
    .catch((e) => {
      console.warn('overlay state:', e);
      return bridge.overlay({});
    })
    .then((state) => {
      if (!heard) applyState(state);  // an event since the question is newer than the answer
    })
    .catch((e) => console.warn('overlay state:', e));
}

async function start() {
  bridge.onSubtitle(showLine);
  bridge.onOverlayClear(() => removeBubbles(lines.clear()));
  bridge.onSetting((s) => {
    if (s && s.key === 'overlay') applyLook(s.value);
  });
  loadState();
  bridge.onStatus(applyStatus);
  onLangChange(relabel);
  try {
    await initI18n(bridge);
  } catch (e) {
    console.warn('overlay texts:', e);
  }
  try {
    applyLook(await bridge.settingGet('overlay', {}));
  } catch (e) {
    console.warn('overlay look:', e);
  }
}

if (bridge) start();
