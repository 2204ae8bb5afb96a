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

// Leads the view away with `go`, then, from the page that took its place (if DevTools gets
// there before the view goes back), calls settings_set through the raw transport as a foreign
// page would. Answers whether such a call was made.
async function leaveAndCall(page, go) {
  const probe = `location.protocol === 'app:' ? 'app' : (qt.webChannelTransport.send(JSON.stringify({
    type: 6, object: 'host', method: 'invoke', id: 9001,
    args: [9001, 'settings_set', '{"patch":{"theme":"light"}}'] })), 'sent')`;
  for (let attempt = 0; attempt < 10; attempt++) {
    await go();
    let away = false;
    for (let i = 0; i < 200; i++) {
      const r = await page.evaluate(probe).catch(() => 'between');
      if (r === 'sent') return true;
      if (r !== 'app') away = true;
      else if (away) break;  // back already: try again
    }
  }
  return false;
}

test('an app view led to about:blank goes back to its page, and the blank page gets no hearing', async () => {
  const app = await startApp({ env: { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') } });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => app.log().includes('setup: xong'), { what: 'the end of setup' });
  const viewUrl = async () => (await app.targets()).find((t) => t.id === page.target.id)?.url;

  const ways = [
    ['the page itself', () => page.evaluate(`setTimeout(() => { location.href = 'about:blank'; }, 0); 1`)],
    ['DevTools', () => page.send('Page.navigate', { url: 'about:blank' })],
  ];
  for (const [who, go] of ways) {
    assert.equal(await leaveAndCall(page, go), true, `a call from the blank page (${who})`);
    await waitFor(async () => (await viewUrl()) === 'app://localhost/index.html' &&
      page.evaluate('typeof window.__host__ === "object"'),
    { what: `the view back on its page after ${who}` });
    const got = await waitFor(() => page.invoke('settings_get').then((r) => r.ok && r));
    assert.equal(got.value.theme, 'dark', who);
  }
  assert.equal(JSON.parse(fs.readFileSync(app.file('settings.json'), 'utf8')).theme, 'dark');
  assert.match(app.stderr, /refused navigation of view main to about:blank/);
  assert.match(app.stderr, /refused call settings_set from about:blank/);
  assert.equal((await app.quit()).code, 0);
});
