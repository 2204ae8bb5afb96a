import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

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
