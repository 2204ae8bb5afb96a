import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseHTML } from 'linkedom';

import { applyI18n, initI18n, onLangChange, t, uiLang } from '../../renderer/vl/i18nDom.js';
import { settle } from './support/page.mjs';

const bundles = {
  vi: { lang: 'vi', dict: { 'vl.a': 'Xin chào {name}', 'vl.b': 'Chỉ tiếng Việt' }, fallback: { 'vl.a': 'Xin chào {name}', 'vl.b': 'Chỉ tiếng Việt' } },
  en: { lang: 'en', dict: { 'vl.a': 'Hello {name}', 'vl.n': 'Got {n} of {m}' }, fallback: { 'vl.a': 'Xin chào {name}', 'vl.b': 'Chỉ tiếng Việt' } },
};

function fakeBridge(settings) {
  const b = {
    settingsHandlers: [],
    asked: [],
    settings: async () => settings,
    i18n: async (lang) => {
      b.asked.push(lang);
      return bundles[lang === 'en' ? 'en' : 'vi'];
    },
    onSettings: (fn) => b.settingsHandlers.push(fn),
    change: async (s) => {
      for (const fn of b.settingsHandlers) await fn(s);
    },
  };
  return b;
}

test('the text module loads, paints, follows the language and tells its listeners', async () => {
  const { document } = parseHTML(`<!doctype html><html><body>
    <p id="p" data-i18n="b"></p><input id="i" data-i18n-placeholder="a"><b id="x" data-i18n-title="missing.key"></b>
  </body></html>`);
  globalThis.document = document;
  try {
    const bridge = fakeBridge({ lang: 'vi', theme: 'light' });
    await initI18n(bridge);
    assert.equal(uiLang(), 'vi');
    assert.equal(document.documentElement.dataset.theme, 'light');
    assert.equal(document.getElementById('p').textContent, 'Chỉ tiếng Việt');
    assert.equal(document.getElementById('x').getAttribute('title'), 'missing.key');

    const heard = [];
    onLangChange((lang) => heard.push(lang));
    await bridge.change({ lang: 'vi', theme: 'dark' });
    assert.deepEqual(heard, []);
    assert.deepEqual(bridge.asked, ['vi']);
    assert.equal(document.documentElement.dataset.theme, 'dark');

    await bridge.change({ lang: 'en', theme: 'dark' });
    await settle();
    assert.deepEqual(heard, ['en']);
    assert.equal(uiLang(), 'en');
    assert.equal(document.documentElement.lang, 'en');
    // A key missing in English falls back to Vietnamese.
    assert.equal(document.getElementById('p').textContent, 'Chỉ tiếng Việt');
    assert.equal(document.getElementById('i').getAttribute('placeholder'), 'Hello {name}');

    const cases = [
      [['a', { name: 'Lan' }], 'Hello Lan'],
      [['n', { n: 0, m: '' }], 'Got 0 of '],
      [['n', { n: undefined }], 'Got undefined of {m}'],
      [['n', { n: null }], 'Got null of {m}'],
      [['nope', { x: 1 }], 'nope'],
      [['a'], 'Hello {name}'],
    ];
    for (const [args, want] of cases) assert.equal(t(...args), want, JSON.stringify(args));
    applyI18n(document);
  } finally {
    delete globalThis.document;
  }
});

test('a language change made while the page starts is not lost', async () => {
  const { document } = parseHTML('<!doctype html><html><body><p id="p" data-i18n="a"></p></body></html>');
  globalThis.document = document;
  try {
    // The store already says English, but the change event comes before the page listens
    // for it in one case and after its first read in the other.
    for (const order of ['event before read', 'event after read']) {
      let stored = { lang: 'vi' };
      const bridge = fakeBridge(null);
      bridge.settings = async () => {
        const now = stored;
        if (order === 'event before read') {
          stored = { lang: 'en' };
          await bridge.change(stored);
          return stored;
        }
        if (now.lang === 'vi') {
          stored = { lang: 'en' };
          await bridge.change(stored);
        }
        return now;
      };
      await initI18n(bridge);
      await settle();
      assert.equal(uiLang(), 'en', order);
      assert.equal(document.getElementById('p').textContent, 'Hello {name}', order);
    }
  } finally {
    delete globalThis.document;
  }
});
