import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { sleep, startApp, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

async function started(args = []) {
  const app = await startApp({ args });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate('!!(window.core && core.current && core.i18n.languages.length)'),
    { what: 'the shell page to start' });
  return { app, page };
}

const shown = (page) => page.evaluate(
  `[...document.querySelectorAll('[data-page]')].filter((s) => !s.hidden).map((s) => s.dataset.page)`);

test('the shell page: about, reload keys and a change of language', async () => {
  const { app, page } = await started();
  assert.deepEqual(await shown(page), ['home']);

  await page.evaluate(`document.querySelector('[data-nav="about"]').click()`);
  assert.deepEqual(await shown(page), ['about']);
  const about = await page.evaluate(`({
    name: document.getElementById('core-about-name').textContent,
    version: document.getElementById('core-about-ver').textContent,
    icon: document.querySelector('.about-icon').naturalWidth,
  })`);
  assert.deepEqual(about, { name: 'Zorvan Velisto', version: '0.1.1', icon: 256 });

  // Real key presses: neither F5 nor Ctrl+R reloads the page.
  await page.evaluate(`window.__stay = 1; window.__keys = [];
    addEventListener('keydown', (e) => __keys.push([e.key, e.defaultPrevented]))`);
  const press = async (key, code, vk, modifiers = 0) => {
    for (const type of ['rawKeyDown', 'keyUp']) {
      await page.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: vk, modifiers });
    }
  };
  await press('F5', 'F5', 116);
  await press('r', 'KeyR', 82, 2);
  await press('R', 'KeyR', 82, 2 | 8);
  await sleep(700);
  assert.equal(await page.evaluate('window.__stay'), 1);
  assert.deepEqual(await page.evaluate('__keys'), [['F5', true], ['r', true], ['R', true]]);

  // The language button re-renders the page in English, and every other open page with it.
  const en = (await page.invoke('i18n_get', { lang: 'en' })).value.dict;
  assert.equal((await page.invoke('vl_open_window', { which: 'practice' })).ok, true);
  const practice = await app.page(/practice\.html/);
  await waitFor(() => practice.evaluate(`document.querySelector('[data-i18n="p.title"]').textContent !== ''`),
    { what: 'the practice page texts' });
  await page.evaluate(`document.querySelector('[data-nav="settings"]').click()`);
  await page.evaluate(`document.querySelector('[data-lang-value="en"]').click()`);
  await waitFor(() => page.evaluate(`document.documentElement.lang === 'en'`), { what: 'the English page' });
  const texts = await page.evaluate(`({
    nav: document.querySelector('[data-nav="settings"]').textContent.trim(),
    look: document.querySelector('[data-i18n="core.set.look"]').textContent,
    on: document.querySelector('[data-lang-value="en"]').classList.contains('is-on'),
  })`);
  assert.deepEqual(texts, { nav: en['core.nav.settings'], look: en['core.set.look'], on: true });
  const saved = (await page.invoke('settings_get')).value;
  assert.equal(saved.lang, 'en');
  await waitFor(() => practice.evaluate(
    `document.querySelector('[data-i18n="p.title"]').textContent === ${JSON.stringify(en['vl.p.title'])}`),
  { what: 'the practice window in English' });
});

test('--page= opens the named section, and a name of no section opens the first', async () => {
  const a = await started(['--page=settings']);
  assert.deepEqual(await shown(a.page), ['settings']);
  assert.equal(await a.page.evaluate(`document.querySelector('[data-nav="settings"]').classList.contains('is-on')`), true);
  await a.app.kill();
  const b = await started(['--page=nope']);
  assert.deepEqual(await shown(b.page), ['home']);
});
