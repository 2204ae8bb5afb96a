// The practice window's frame: its texts in the interface language and the tab strip.
const host = window.__host__;

function applyTexts(bundle) {
  const dict = bundle?.dict || {};
  const fallback = bundle?.fallback || {};
  document.documentElement.lang = bundle?.lang || 'vi';
  for (const el of document.querySelectorAll('[data-i18n]')) {
    const key = el.dataset.i18n;
    const text = dict[key] ?? fallback[key];
    if (typeof text === 'string') el.textContent = text;
  }
}

function selectTab(name) {
  for (const b of document.querySelectorAll('[data-tab]')) {
    b.setAttribute('aria-selected', String(b.dataset.tab === name));
  }
}

for (const b of document.querySelectorAll('[data-tab]')) {
  b.addEventListener('click', () => selectTab(b.dataset.tab));
}

if (host) {
  host.invoke('i18n_get', {}).then(applyTexts, () => {});
  host.listen('settings-changed', () => host.invoke('i18n_get', {}).then(applyTexts, () => {}));
}
