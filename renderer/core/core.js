// The page core: commands, events, interface texts, look and sections of a page. The only page
// script besides the bridge that talks to the program's page object.
(function () {
  'use strict';
  const host = window.__host__;
  const doc = window.document;

  const pages = new Map();
  const settingsHooks = [];
  const core = {
    i18n: { lang: 'vi', dict: {}, fallback: {}, languages: [] },
    settings: null,
    info: null,
    current: null,
  };

  function invoke(cmd, args) {
    if (!host) return Promise.reject('no program page object');
    return host.invoke(cmd, args || {});
  }

  function listen(event, fn) {
    if (!host) return Promise.resolve(() => {});
    return host.listen(event, (payload) => fn(payload));
  }

  // "{name}" takes vars[name] unless that value is missing or null.
  function format(text, vars) {
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      const v = vars[name];
      return v === undefined || v === null ? whole : String(v);
    });
  }

  function t(key, vars, def) {
    const { dict, fallback } = core.i18n;
    let text = dict ? dict[key] : undefined;
    if (text === undefined || text === null) text = fallback ? fallback[key] : undefined;
    if (typeof text === 'string') return format(text, vars);
    if (def !== undefined && def !== null) return format(String(def), vars);
    return key;
  }

  function hydrate(root) {
    const scope = root || doc;
    for (const el of scope.querySelectorAll('[data-i18n],[data-i18n-title],[data-i18n-placeholder]')) {
      const key = el.getAttribute('data-i18n');
      if (key) {
        const icon = [...el.children].find(
          (c) => c.tagName.toLowerCase() === 'svg' && c.classList.contains('ico'));
        el.textContent = t(key, undefined, el.textContent.trim());
        if (icon) el.prepend(icon);
      }
      const title = el.getAttribute('data-i18n-title');
      if (title) el.title = t(title);
      const ph = el.getAttribute('data-i18n-placeholder');
      if (ph) el.placeholder = t(ph);
    }
  }

  function hasSection(id) {
    return [...doc.querySelectorAll('[data-page]')].some((s) => s.dataset.page === id);
  }

  function go(id) {
    const sections = [...doc.querySelectorAll('[data-page]')];
    if (!sections.some((s) => s.dataset.page === id)) return;
    for (const s of sections) s.hidden = s.dataset.page !== id;
    // The sections share one scrolling area: each opens at its top.
    const area = sections.find((s) => s.dataset.page === id).closest('.main');
    if (area) area.scrollTop = 0;
    for (const b of doc.querySelectorAll('[data-nav]')) b.classList.toggle('is-on', b.dataset.nav === id);
    core.current = id;
    const hook = pages.get(id);
    if (hook && typeof hook.onShow === 'function') {
      try {
        const r = hook.onShow();
        if (r && typeof r.catch === 'function') r.catch((e) => console.error(e));
      } catch (e) {
        console.error(e);
      }
    }
  }

  let toastTimer = null;
  function toast(text) {
    const el = doc.getElementById('core-toast');
    if (!el) return;
    el.textContent = text;
    el.classList.add('is-on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.remove('is-on'), 1600);
  }

  function save(patch) {
    return invoke('settings_set', { patch });
  }

  function page(id, hooks) {
    pages.set(id, hooks || {});
  }

  function onSettings(fn) {
    settingsHooks.push(fn);
  }

  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function applyLook(s) {
    const root = doc.documentElement;
    let theme = s.theme;
    if (theme === 'system') theme = darkQuery && !darkQuery.matches ? 'light' : 'dark';
    root.dataset.theme = theme;
    root.dataset.accent = s.accent;
    root.style.setProperty('--fs', String(s.font_scale || 1));
    root.lang = s.lang;
  }

  async function loadI18n(lang) {
    const bundle = await invoke('i18n_get', { lang });
    core.i18n = bundle;
    hydrate(doc);
    window.dispatchEvent(new CustomEvent('i18n-changed', { detail: bundle.lang }));
  }

  async function onChanged(next) {
    const old = core.settings;
    core.settings = next;
    applyLook(next);
    if (!old || old.lang !== next.lang) {
      // Without dictionaries the page keeps the texts of its markup.
      try {
        await loadI18n(next.lang);
      } catch (e) {
        console.error('i18n_get:', e);
      }
    }
    for (const fn of settingsHooks) {
      try {
        const r = fn(next, old);
        if (r && typeof r.catch === 'function') r.catch((e) => console.error(e));
      } catch (e) {
        console.error(e);
      }
    }
  }

  if (darkQuery && darkQuery.addEventListener) {
    darkQuery.addEventListener('change', () => {
      if (core.settings) applyLook(core.settings);
    });
  }

  function isField(target) {
    return !!(target && target.closest && target.closest('input, textarea'));
  }

  function isReloadKey(e) {
    return e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'));
  }

  function wireWindow() {
    for (const b of doc.querySelectorAll('[data-nav]')) b.addEventListener('click', () => go(b.dataset.nav));
    for (const b of doc.querySelectorAll('[data-win]')) {
      b.addEventListener('click', () => {
        invoke('win_action', { action: b.dataset.win }).catch((e) => console.warn('win_action:', e));
      });
    }
    // The drag region moves the window; a second press of a double click toggles maximise.
    for (const r of doc.querySelectorAll('[data-drag]')) {
      r.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return;
        if (e.detail >= 2) {
          invoke('win_action', { action: 'max' }).catch((err) => console.warn('win_action:', err));
        } else if (host && host.window) {
          host.window.startDragging().catch(() => {});
        }
      });
    }
    doc.addEventListener('contextmenu', (e) => {
      if (!isField(e.target)) e.preventDefault();
    });
    window.addEventListener('keydown', (e) => {
      if (isReloadKey(e)) e.preventDefault();
    }, true);
  }

  function readyOnce() {
    let sent = false;
    const send = () => {
      if (sent) return;
      sent = true;
      invoke('ui_ready').catch((e) => console.warn('ui_ready:', e));
    };
    // A hidden view runs no animation frames: its content is laid out now and is drawn when the
    // window is shown, so waiting for a frame (or the timer) would only delay the showing.
    if (doc.visibilityState === 'hidden') {
      send();
      return;
    }
    if (window.requestAnimationFrame) window.requestAnimationFrame(send);
    setTimeout(send, 150);
  }

  const DEFAULT_SETTINGS = { theme: 'dark', accent: 'auto', lang: 'vi', font_scale: 1, app: {} };

  async function start(options) {
    const main = !(options && options.main === false);
    if (window.coreIconHydrate) window.coreIconHydrate(doc);
    // Listening starts before the first read: a change made while the page starts is not lost.
    let started = false;
    let missed = false;
    listen('settings-changed', (next) => {
      if (started) return onChanged(next);
      missed = true;
      return undefined;
    }).catch((e) => console.warn('settings-changed:', e));
    const [info, settings] = await Promise.all([
      invoke('core_info'),
      // Settings that cannot be read must not leave the window empty: run on the defaults.
      invoke('settings_get').catch((e) => {
        console.error('settings_get:', e);
        return { ...DEFAULT_SETTINGS };
      }),
    ]);
    core.info = info;
    doc.title = info.name;
    const name = doc.getElementById('core-app-name');
    if (name) name.textContent = info.name;
    await onChanged(settings);
    started = true;
    // That change may have come before or after the read answered: read once more.
    if (missed) await invoke('settings_get').then(onChanged, (e) => console.error('settings_get:', e));
    if (!main) return;
    listen('nav', go).catch((e) => console.warn('nav:', e));
    wireWindow();
    const firstNav = doc.querySelector('[data-nav]');
    const wanted = info.startPage;
    // A start page that names no section falls back to the first one.
    const first = wanted && hasSection(wanted) ? wanted : (firstNav ? firstNav.dataset.nav : 'settings');
    go(first);
    readyOnce();
  }

  Object.assign(core, { invoke, listen, t, hydrate, go, toast, save, start, page, onSettings });
  window.core = core;
  window.t = t;
})();
