// The driver itself: a run that goes wrong says how, and runs outside test mode stand alone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { binary, sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// Settles within `ms` or fails the test, instead of leaving node to end with nothing said.
const within = (p, ms, what) => Promise.race([
  p.then((v) => ({ v }), (e) => ({ e })),
  sleep(ms).then(() => { throw new Error(`${what} never settled`); }),
]);

test('calls cut off by the program\'s end are rejected with its exit status, and so are later ones', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  const pending = page.evaluate('new Promise(() => {})');
  process.kill(app.proc.pid, 'SIGKILL');
  const cut = await within(pending, 10000, 'the pending call');
  assert.match(String(cut.e), /the view closed \(the program ended: killed by SIGKILL/);
  const later = await within(page.evaluate('1'), 5000, 'a call after the end');
  assert.match(String(later.e), /Runtime\.evaluate: the view closed \(the program ended: killed by SIGKILL/);
});

test('outside test mode a run is not answered by another instance of the same user', async () => {
  // Another instance of the program, started the way the user's own would be: in the
  // temporary folder the test runner has.
  const shared = tempDir('velisto-e2e-shared-tmp-');
  const home = tempDir('velisto-home-');
  const otherEnv = {
    ...process.env, APP_DATA_DIR: '', HOME: tempDir('velisto-home-'), TMPDIR: shared,
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', QTWEBENGINE_DISABLE_SANDBOX: '1',
  };
  const other = spawn(binary, ['--hidden'], { env: otherEnv, stdio: 'ignore' });
  const otherGone = new Promise((r) => other.on('exit', r));
  const saved = process.env.TMPDIR;
  process.env.TMPDIR = shared;
  try {
    await waitFor(() => fs.readdirSync(shared).some((f) => f.startsWith('com.zorvan.velisto')),
      { what: 'the other instance listening' });
    const app = await startApp({ env: { APP_DATA_DIR: '', HOME: home } });
    runs.push(app);
    app.dataDir = path.join(home, '.local', 'share', 'com.zorvan.velisto');
    const page = await app.page();
    assert.equal((await page.invoke('core_info')).ok, true);
    assert.equal(app.exitStatus, null, 'the run ended as a second start');
    await app.quit();
  } finally {
    if (saved === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = saved;
    other.kill('SIGTERM');
    if (!(await Promise.race([otherGone.then(() => true), sleep(10000)]))) other.kill('SIGKILL');
    await otherGone;
  }
});
