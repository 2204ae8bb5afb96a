import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, test } from 'node:test';

import { repoRoot, startApp, tempDir, waitFor } from './harness.mjs';

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build-e2e-shots');

const runs = [];
const servers = [];
after(async () => {
  for (const r of runs) await r.kill();
  for (const s of servers) s.close();
});

// A stand-in for the client-secret endpoint that remembers what it was sent.
async function fakeSecretService() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ value: 'ek_e2e', expires_at: 1 }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  return { seen, url: `http://127.0.0.1:${server.address().port}/v1/realtime/translations/client_secrets` };
}

function storeKey(target, key) {
  try {
    execFileSync('secret-tool', ['store', `--label=${target}`, 'target', target], { input: key, timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}

test('keys from the keyring reach the status and the client secret; ai_open only logs', async (t) => {
  const devId = `e2e-${process.pid}`;
  const target = `Zorvan AI:openai:dev-${devId}`;
  const key = 'sk-e2e-0123456789WXYZ';
  if (!storeKey(target, key)) {
    t.skip('no Secret Service on the session bus (scripts/test.sh starts one)');
    return;
  }
  t.after(() => { try { execFileSync('secret-tool', ['clear', 'target', target]); } catch { /* gone */ } });

  const fake = await fakeSecretService();
  const bin = tempDir();
  const exe = path.join(bin, 'zorvan-ai');
  const marker = path.join(bin, 'started');
  fs.writeFileSync(exe, `#!/bin/sh\ntouch '${marker}'\n`, { mode: 0o755 });

  const app = await startApp({ env: { ZORVAN_AI_DEV_ID: devId, VL_FAKE_OPENAI: fake.url, ZORVAN_AI_EXE: exe } });
  runs.push(app);
  const page = await app.page();

  const status = await page.invoke('ai_config');
  assert.equal(status.ok, true, status.error);
  const openai = status.value.providers.find((p) => p.id === 'openai');
  assert.deepEqual(
    { hasKey: openai.hasKey, keyHint: openai.keyHint, ready: openai.ready },
    { hasKey: true, keyHint: '••••WXYZ', ready: true });
  assert.equal(status.value.appInstalled, true);
  assert.ok(!JSON.stringify(status.value).includes(key));

  const secret = await page.invoke('vl_create_token', { language: 'vi' });
  assert.deepEqual(secret, { ok: true, value: 'ek_e2e' });
  assert.equal(fake.seen.length, 1);
  assert.equal(fake.seen[0].method, 'POST');
  assert.equal(fake.seen[0].headers.authorization, `Bearer ${key}`);
  assert.equal(fake.seen[0].headers['content-type'], 'application/json');
  assert.equal(fake.seen[0].body,
    '{"session":{"model":"gpt-realtime-translate","audio":{"output":{"language":"vi"}}}}');

  const opened = await page.invoke('ai_open', { provider: 'openai' });
  assert.deepEqual(opened, { ok: true, value: null });
  // The library's line reaches both its own test log and, through the hook, the program's log.
  assert.equal(fs.readFileSync(app.file('zorvan-ai.log'), 'utf8'), '[test] mo Zorvan AI --provider=openai\n');
  await waitFor(() => app.log().includes('[INFO] [test] mo Zorvan AI --provider=openai'), { what: 'the log line' });
  assert.equal(fs.existsSync(marker), false);
  assert.ok(!app.log().includes(key));
});

test('without the companion, ai_open opens the key window, which stores a key the program reads', async (t) => {
  const devId = `e2e-keys-${process.pid}`;
  const target = `Zorvan AI:openai:dev-${devId}`;
  const customTarget = `Zorvan AI:custom:dev-${devId}`;
  if (!storeKey(`Zorvan AI:probe:dev-${devId}`, 'x')) {
    t.skip('no Secret Service on the session bus (scripts/test.sh starts one)');
    return;
  }
  const clear = (tg) => { try { execFileSync('secret-tool', ['clear', 'target', tg]); } catch { /* gone */ } };
  t.after(() => { for (const tg of [target, customTarget, `Zorvan AI:probe:dev-${devId}`]) clear(tg); });
  const lookup = (tg) => { try { return execFileSync('secret-tool', ['lookup', 'target', tg], { encoding: 'utf8' }); } catch { return null; } };

  const dataDir = tempDir();
  fs.writeFileSync(path.join(dataDir, 'ai.json'), JSON.stringify({ providers: { custom: { model: 'q', baseUrl: 'http://localhost:8080/v1' } } }));
  const app = await startApp({ dataDir, env: { ZORVAN_AI_DEV_ID: devId, ZORVAN_AI_EXE: path.join(dataDir, 'none') } });
  runs.push(app);
  const main = await app.page();
  const before = await main.invoke('ai_config');
  assert.equal(before.value.appInstalled, true);
  await waitFor(() => main.evaluate(`document.getElementById('vl-rd-key').textContent === 'Chưa có khoá'`), { what: 'the key tile without a key' });

  assert.deepEqual(await main.invoke('ai_open', { provider: 'openai' }), { ok: true, value: null });
  const keys = await app.page(/^app:\/\/localhost\/app\/keys\.html/);
  const $ = (expr) => keys.evaluate(expr);
  await waitFor(() => $(`document.querySelectorAll('.k-prov').length === 5`), { what: 'the providers' });
  assert.deepEqual(await $(`[...document.querySelectorAll('.k-prov')].map((b) => [b.dataset.provider, b.classList.contains('is-on')])`),
    [['anthropic', false], ['openai', true], ['gemini', false], ['openrouter', false], ['custom', false]]);
  assert.equal(await $(`document.getElementById('k-key').type`), 'password');
  assert.equal(await $(`document.title`), 'Khoá AI · Zorvan Velisto');
  assert.match(await $(`document.getElementById('k-local-t').textContent`), /Còn thiếu tệp/);
  assert.equal(await $(`document.querySelectorAll('#k-files li.is-miss').length`), 3);
  await keys.screenshot(path.join(shots, 'keys-vi.png'));

  // A refused key is explained at once and nothing is stored.
  const type = (text) => $(`(() => { const k = document.getElementById('k-key'); k.value = ${JSON.stringify(text)};
    k.dispatchEvent(new Event('input')); document.getElementById('k-save').click(); })()`);
  await type('sk with blanks');
  assert.match(await $(`document.getElementById('k-note').textContent`), /Khoá không hợp lệ/);
  assert.equal(lookup(target), null);

  // Stored the way a shell line would have it; the status, the home tile and the window follow.
  const key = 'sk-e2e-keywindow-0123WXYZ';
  await type(`${key}\n`);
  await waitFor(() => lookup(target) === key, { what: 'the stored key' });
  await waitFor(() => $(`document.querySelector('.k-prov.is-on small').textContent === 'Đã có khoá ••••WXYZ'`), { what: 'the window\'s state line' });
  assert.equal(await $(`document.getElementById('k-key').value`), '');
  await waitFor(() => main.evaluate(`document.getElementById('vl-rd-key').textContent === 'Đã có khoá ••••WXYZ'`), { what: 'the home tile updated' });
  const after = await main.invoke('ai_config');
  assert.equal(after.value.providers.find((p) => p.id === 'openai').hasKey, true);

  // The own server's key carries its origin as the user; a second ai_open switches provider.
  assert.deepEqual(await main.invoke('ai_open', { provider: 'custom' }), { ok: true, value: null });
  await waitFor(() => $(`document.querySelector('.k-prov.is-on').dataset.provider === 'custom'`), { what: 'custom picked' });
  assert.match(await $(`document.getElementById('k-note').textContent`), /http:\/\/localhost:8080/);
  await type('ck-e2e-custom-1');
  await waitFor(() => lookup(customTarget) === 'ck-e2e-custom-1', { what: 'the custom key' });
  const withUser = execFileSync('secret-tool', ['lookup', 'target', customTarget, 'user', 'http://localhost:8080'], { encoding: 'utf8' });
  assert.equal(withUser, 'ck-e2e-custom-1');

  // In English, the same window.
  await main.invoke('settings_set', { patch: { lang: 'en' } });
  await waitFor(() => $(`document.title === 'AI keys · Zorvan Velisto'`), { what: 'the English title' });
  assert.equal(await $(`document.querySelector('h1').textContent`), 'AI provider keys');
  await keys.screenshot(path.join(shots, 'keys-en.png'));

  // Removing: the credential goes.
  await $(`document.querySelector('.k-prov[data-provider="openai"]').click()`);
  await $(`document.getElementById('k-remove').click()`);
  await waitFor(() => lookup(target) === null, { what: 'the removed key' });

  await app.quit();
  const aiLog = fs.existsSync(app.file('zorvan-ai.log')) ? fs.readFileSync(app.file('zorvan-ai.log'), 'utf8') : '';
  for (const text of [app.log(), aiLog]) {
    assert.ok(!text.includes(key) && !text.includes('ck-e2e-custom-1'), 'no key in the logs');
  }
});

test('without a keyring the key tile and the key window say so, in the interface language', async () => {
  const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus', ZORVAN_AI_EXE: '/nonexistent' } });
  runs.push(app);
  const main = await app.page();
  await waitFor(() => main.evaluate(`document.getElementById('vl-rd-key').textContent === 'Không có kho khoá'`), { what: 'the key tile' });
  assert.deepEqual(await main.invoke('ai_open', {}), { ok: true, value: null });
  const keys = await app.page(/^app:\/\/localhost\/app\/keys\.html/);
  await waitFor(() => keys.evaluate(`!document.getElementById('k-store').hidden`), { what: 'the keyring notice' });
  assert.match(await keys.evaluate(`document.getElementById('k-store-t').textContent`), /^Không có kho khoá \(Secret Service\)/);
  assert.equal(await keys.evaluate(`document.getElementById('k-save').disabled`), true);
  await main.invoke('settings_set', { patch: { lang: 'en' } });
  await waitFor(() => main.evaluate(`document.getElementById('vl-rd-key').textContent === 'No keyring'`), { what: 'the English tile' });
  await waitFor(() => keys.evaluate(`document.getElementById('k-store-t').textContent.startsWith('No keyring (Secret Service) is running')`), { what: 'the English notice' });
  await app.quit();
});
