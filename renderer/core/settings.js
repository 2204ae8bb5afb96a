// The common settings and about sections: look, language, text size, data folder, quit.
(function () {
  'use strict';
  const core = window.core;
  if (!core) return;
  const doc = window.document;
  const ACCENTS = ['auto', 'amber', 'indigo', 'teal', 'sapphire', 'radiant', 'arcane', 'dire', 'rose'];
  const $ = (id) => doc.getElementById(id);
  let built = false;

  const notify = (e) => core.toast(String(e));

  function saveKey(patch) {
    return core.save(patch).then(() => core.toast(core.t('core.set.saved')), notify);
  }

  // Two decimals, so repeated steps never drift (0.95 + 0.05 stays 1).
  function nextFontScale(current, step) {
    return Math.round(((current || 1) + 0.05 * step) * 100) / 100;
  }

  function build() {
    built = true;
    const accents = $('core-accents');
    if (accents) {
      for (const name of ACCENTS) {
        const b = doc.createElement('button');
        b.className = 'swatch';
        b.dataset.accentValue = name;
        b.dataset.accent = name;
        b.title = core.t('core.accent.' + name);
        b.addEventListener('click', () => saveKey({ accent: name }));
        accents.append(b);
      }
    }
    const langs = $('core-langs');
    if (langs) {
      for (const l of core.i18n.languages || []) {
        const b = doc.createElement('button');
        b.textContent = l.name;
        b.dataset.langValue = l.code;
        b.addEventListener('click', () => saveKey({ lang: l.code }));
        langs.append(b);
      }
    }
    for (const b of doc.querySelectorAll('[data-theme-value]')) {
      b.addEventListener('click', () => saveKey({ theme: b.dataset.themeValue }));
    }
    for (const b of doc.querySelectorAll('[data-font]')) {
      b.addEventListener('click', () => {
        const step = Number(b.dataset.font);
        saveKey({ font_scale: nextFontScale(core.settings && core.settings.font_scale, step) });
      });
    }
    const info = core.info || {};
    if ($('core-data-dir')) $('core-data-dir').textContent = info.dataDir || '';
    if ($('core-about-name')) $('core-about-name').textContent = info.name || '';
    if ($('core-about-ver')) $('core-about-ver').textContent = info.version || '';
    const open = $('core-open-dir');
    if (open) open.addEventListener('click', () => core.invoke('open_data_dir').catch(notify));
    const quit = $('core-quit');
    if (quit) quit.addEventListener('click', () => core.invoke('quit_app').catch(notify));
  }

  function mark(selector, key, value) {
    for (const b of doc.querySelectorAll(selector)) b.classList.toggle('is-on', b.dataset[key] === value);
  }

  function render() {
    const s = core.settings;
    if (!s) return;
    mark('[data-theme-value]', 'themeValue', s.theme);
    mark('[data-accent-value]', 'accentValue', s.accent);
    mark('[data-lang-value]', 'langValue', s.lang);
    for (const b of doc.querySelectorAll('[data-accent-value]')) b.title = core.t('core.accent.' + b.dataset.accentValue);
    const name = $('core-accent-name');
    if (name) name.textContent = core.t('core.accent.' + s.accent);
    const fv = $('core-font-v');
    if (fv) fv.textContent = Math.round((s.font_scale || 1) * 100) + '%';
  }

  core.onSettings(() => {
    if (!built) build();
    render();
  });
  window.addEventListener('i18n-changed', render);
})();
