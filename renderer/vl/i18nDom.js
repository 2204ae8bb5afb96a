// Interface texts of the translator pages ("vl." keys without their prefix).
let dict = {};
let fallback = {};
let current = 'vi';
const listeners = [];

function lookup(key) {
  let text = dict['vl.' + key];
  if (text === undefined || text === null) text = fallback['vl.' + key];
  return typeof text === 'string' ? text : key;
}

export function t(key, params) {
  const text = lookup(key);
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    (Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole));
}

export function uiLang() {
  return current;
}

export function applyI18n(root = globalThis.document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.getAttribute('data-i18n'));
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
    el.setAttribute('placeholder', t(el.getAttribute('data-i18n-placeholder')));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.setAttribute('title', t(el.getAttribute('data-i18n-title')));
  const doc = root.ownerDocument || root;
  if (doc.documentElement) doc.documentElement.lang = current;
}

export function onLangChange(fn) {
  listeners.push(fn);
}

function useBundle(bundle) {
  dict = (bundle && bundle.dict) || {};
  fallback = (bundle && bundle.fallback) || {};
  current = (bundle && bundle.lang) || 'vi';
}

function darkQuery() {
  return globalThis.matchMedia ? globalThis.matchMedia('(prefers-color-scheme: dark)') : null;
}

function paint(settings) {
  const doc = globalThis.document;
  let theme = settings && settings.theme;
  if (theme === 'system') {
    const q = darkQuery();
    theme = q && !q.matches ? 'light' : 'dark';
  }
  if (theme) doc.documentElement.dataset.theme = theme;
  applyI18n(doc);
}

function tellListeners() {
  for (const fn of listeners) {
    try {
      fn(current);
    } catch (e) {
      console.error(e);
    }
  }
}

export async function initI18n(bridge, dom = true) {
  let settings = null;
  let started = false;
  let missed = false;
  let turn = Promise.resolve();
  // Changes are applied one after another, so the newest settings are the ones left on screen.
  const apply = (next, first) => {
    turn = turn.catch(() => {}).then(async () => {
      const changed = first || !settings || !next || next.lang !== settings.lang;
      settings = next;
      if (changed) useBundle(await bridge.i18n(next && next.lang));
      if (dom) paint(next);
      if (changed && !first) tellListeners();
    });
    return turn;
  };
  // Listening starts before the first read: a change made while the page starts is not lost.
  bridge.onSettings((next) => {
    if (!started) {
      missed = true;
      return undefined;
    }
    return apply(next).catch((e) => console.error(e));
  });
  await apply(await bridge.settings(), true);
  if (dom) {
    const q = darkQuery();
    if (q && q.addEventListener) q.addEventListener('change', () => paint(settings));
  }
  started = true;
  // That change may have come before or after the read answered: read once more.
  if (missed) {
    try {
      await apply(await bridge.settings());
    } catch (e) {
      console.error(e);
    }
  }
  return settings;
}
