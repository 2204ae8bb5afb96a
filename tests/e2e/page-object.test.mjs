import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// Calls a command with argument text of our own: the page object's JSON.stringify is swapped
// for one call, so the text reaches the transport exactly as given.
function invokeRaw(page, cmd, argsExpr) {
  return page.evaluate(`(() => {
    const text = ${argsExpr};
    const stringify = JSON.stringify;
    JSON.stringify = () => { JSON.stringify = stringify; return text; };
    return window.__host__.invoke(${JSON.stringify(cmd)}, {})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  })()`);
}

test('arguments nested beyond the limit are refused with a clear error and nothing changes', async () => {
  const app = await startApp({ env: { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') } });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'the end of setup' });
  const before = await page.invoke('settings_get');

  const deep = (key) => `'{"${key}":' + '['.repeat(100000) + ']'.repeat(100000) + '}'`;
  for (const [cmd, args] of [
    ['settings_set', deep('patch')],
    ['vl_setting_set', `'{"key":"overlay","value":' + '['.repeat(100000) + ']'.repeat(100000) + '}'`],
    ['vl_setting_get', `'{"key":"overlay","fallback":' + '['.repeat(100000) + ']'.repeat(100000) + '}'`],
    ['vl_sentences_list', deep('query')],
    ['settings_set', `'{"patch":{"app":' + '{"a":'.repeat(100000) + '}'.repeat(100001)`],
  ]) {
    const r = await invokeRaw(page, cmd, args);
    assert.equal(r.ok, false, cmd);
    assert.match(r.error, /JSON nested deeper than 256 levels/, cmd);
  }
  // The program is still there and its settings are as they were.
  assert.deepEqual(await page.invoke('settings_get'), before);
  assert.deepEqual(JSON.parse(fs.readFileSync(app.file('settings.json'), 'utf8')), before.value);
  assert.deepEqual(await page.invoke('vl_setting_get', { key: 'overlay', fallback: 1 }),
    { ok: true, value: 1 });
  assert.equal((await app.quit()).code, 0);
});
