import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

test('open_data_dir hands the data folder to the desktop opener, never to a shell', async () => {
  // A stand-in opener first on PATH records what it was given.
  const bin = tempDir('velisto-e2e-bin-');
  const record = path.join(bin, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${record}.part" && mv "${record}.part" "${record}"\n`);
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const dataDir = path.join(tempDir(), 'data; $(touch pwned) `x`');
  fs.mkdirSync(dataDir);

  const app = await startApp({ dataDir, env: { PATH: `${bin}:${process.env.PATH}` } });
  runs.push(app);
  const page = await app.page();
  assert.deepEqual(await page.invoke('open_data_dir'), { ok: true, value: null });
  const opened = await waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), {
    what: 'the opener to be called',
  });
  const url = new URL(opened.trim());
  assert.equal(url.protocol, 'file:');
  assert.equal(decodeURIComponent(url.pathname), dataDir);
  assert.equal(fs.existsSync(path.join(process.cwd(), 'pwned')), false);
  assert.equal(fs.existsSync(path.join(bin, 'pwned')), false);
  await app.quit();
});

test('win_action hides the calling window and ignores actions it does not know', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate(`document.visibilityState === 'visible'`), { what: 'the main window shown' });
  assert.deepEqual(await page.invoke('win_action', { action: 'spin' }), { ok: true, value: null });
  assert.equal(await page.evaluate('document.visibilityState'), 'visible');
  assert.deepEqual(await page.invoke('win_action', { action: 'hide' }), { ok: true, value: null });
  await waitFor(() => page.evaluate(`document.visibilityState === 'hidden'`), { what: 'the main window hidden' });
  const missing = await page.invoke('win_action', {});
  assert.equal(missing.error, 'invalid args `action` for command `win_action`: command win_action missing required key action');
  await app.quit();
});
