import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const mode = (p) => fs.statSync(p).mode & 0o777;

test('the data folder and what the program writes into it are the user\'s alone', async () => {
  const cases = [
    ['a folder an older version left open', (dir) => {
      fs.mkdirSync(path.join(dir, 'logs'));
      fs.writeFileSync(path.join(dir, 'logs', 'app.log'), 'old line\n');
      fs.writeFileSync(path.join(dir, 'notes.txt'), 'x');
      for (const p of [dir, path.join(dir, 'logs')]) fs.chmodSync(p, 0o755);
      for (const p of ['logs/app.log', 'notes.txt']) fs.chmodSync(path.join(dir, p), 0o644);
      return dir;
    }],
    ['a folder the program makes', (dir) => path.join(dir, 'new', 'data')],
  ];
  for (const [what, prepare] of cases) {
    const dataDir = prepare(tempDir());
    const app = await startApp({ dataDir, env: { XDG_CONFIG_HOME: tempDir('velisto-e2e-config-') } });
    runs.push(app);
    const page = await app.page();
    await waitFor(() => app.log().includes('setup: xong'), { what: 'the end of setup' });
    // Something in each store: the practice store, the settings file, the log.
    assert.equal((await page.invoke('vl_setting_set', { key: 'overlay', value: { fontSize: 30 } })).ok, true);
    assert.equal((await page.invoke('settings_set', { patch: { theme: 'light' } })).ok, true);

    const files = ['logs/app.log', 'app.db', 'velisto.db', 'settings.json'];
    for (const f of ['velisto.db-wal', 'app.db-wal', 'notes.txt']) {
      if (fs.existsSync(path.join(dataDir, f))) files.push(f);
    }
    const got = {};
    const want = {};
    for (const d of ['.', 'logs']) { got[d] = mode(path.join(dataDir, d)); want[d] = 0o700; }
    for (const f of files) { got[f] = mode(path.join(dataDir, f)); want[f] = 0o600; }
    assert.deepEqual(got, want, what);
    assert.equal((await app.quit()).code, 0);
  }
});
