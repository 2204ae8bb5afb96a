import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// A practice database as the older suite left it: the translator tables only, version 1.
function olderStore(file, title) {
  const sql = `
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sessions (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, source_kind TEXT NOT NULL,
  source_url TEXT, title TEXT, engine TEXT NOT NULL, started_at INTEGER NOT NULL, ended_at INTEGER);
CREATE TABLE sentences (id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, lang TEXT NOT NULL,
  text TEXT NOT NULL, translation TEXT NOT NULL, audio BLOB, audio_ms INTEGER NOT NULL DEFAULT 0,
  media_time REAL, created_at INTEGER NOT NULL, starred INTEGER NOT NULL DEFAULT 0,
  box INTEGER NOT NULL DEFAULT 1, due_at INTEGER);
CREATE INDEX sentences_session ON sentences(session_id);
CREATE INDEX sentences_due ON sentences(starred, due_at);
CREATE TABLE attempts (id INTEGER PRIMARY KEY,
  sentence_id INTEGER NOT NULL REFERENCES sentences(id) ON DELETE CASCADE, kind TEXT NOT NULL,
  input_text TEXT NOT NULL, score REAL NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX attempts_sentence ON attempts(sentence_id);
INSERT INTO sessions VALUES (4, 'call', 'system', NULL, '${title}', 'openai', 1700000000000, 1700000060000);
INSERT INTO sentences VALUES (11, 4, 'en', 'Good morning.', 'Chao buoi sang.', NULL, 0, NULL,
  1700000001000, 1, 2, 1700000100000);
INSERT INTO sentences VALUES (12, 4, 'en', 'See you.', 'Hen gap lai.', NULL, 0, NULL,
  1700000002000, 0, 1, NULL);
INSERT INTO attempts VALUES (1, 11, 'dictation', 'good morning', 1.0, 1700000003000);
`;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('sqlite3', [file], { input: sql });
}

async function ok(page, cmd, args = {}) {
  const r = await page.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.value;
}

test('a first start carries the older store in, and the commands list its sessions', async () => {
  const old = path.join(tempDir(), 'suite', 'velisto.db');
  olderStore(old, 'Weekly call');
  const app = await startApp({ env: { VL_OLD_DB: old } });
  runs.push(app);
  const page = await app.page();

  const sessions = await ok(page, 'vl_sessions_list');
  assert.deepEqual(sessions.map((s) => [s.id, s.title, s.sentenceCount, s.endedAt]),
    [[4, 'Weekly call', 2, 1700000060000]]);
  const sentences = await ok(page, 'vl_sentences_list', { query: { sessionId: 4 } });
  assert.deepEqual(sentences.map((s) => [s.id, s.text, s.starred, s.box, s.attempts]).sort(),
    [[11, 'Good morning.', true, 2, 1], [12, 'See you.', false, 1, 0]]);
  assert.match(app.log(), new RegExp(`da chep CSDL cu: ${old.replace(/[.]/g, '\\.')}`));
  // The store is a file of its own; the source is left as it was.
  assert.ok(fs.existsSync(app.file('velisto.db')));
  assert.equal(execFileSync('sqlite3', [old, 'SELECT version FROM schema_version']).toString(), '1\n');
  await app.quit();
});

test('vl_status shows a failed start-up import; the settings button imports on the second click', async () => {
  const dir = tempDir();
  const old = path.join(dir, 'velisto.db');
  execFileSync('sqlite3', [old, 'CREATE TABLE notes (t TEXT);']);
  const app = await startApp({ env: { VL_OLD_DB: old }, args: ['--page=settings'] });
  runs.push(app);
  const page = await app.page();

  const status = await ok(page, 'vl_status');
  assert.deepEqual(Object.keys(status), ['audio', 'overlay', 'tools', 'dbPath', 'oldDb', 'oldDbError', 'test']);
  assert.deepEqual(Object.keys(status.tools), ['ytDlp', 'ffmpeg', 'whisper', 'whisperModel', 'missing', 'dir']);
  const { tools, oldDbError, ...rest } = status;
  assert.deepEqual(rest, {
    audio: { capturing: false },
    overlay: { visible: false, locked: true },
    dbPath: app.file('velisto.db'),
    oldDb: old,
    test: true,
  });
  assert.equal(tools.dir, app.file('tools'));
  assert.match(oldDbError, /: no such table: sentences$/);
  assert.match(app.log(), /chep CSDL cu loi: .*no such table: sentences/);

  // The report names the error; the store the first command made is replaced on request.
  await ok(page, 'vl_session_start',
    { kind: 'call', sourceKind: 'system', sourceUrl: null, title: 'here first', engine: 'openai' });
  fs.rmSync(old);
  olderStore(old, 'From the suite');
  const report = () => page.evaluate(`document.getElementById('vl-import-t').textContent`);
  await waitFor(async () => (await report()).includes('no such table'), { what: 'the import report' });
  await page.screenshot(path.join(process.env.E2E_SHOTS || dir, 'settings-import.png'));
  const click = () => page.evaluate(`document.getElementById('vl-import').click()`);
  await click();
  await sleep(200);
  assert.deepEqual((await ok(page, 'vl_sessions_list')).map((s) => s.title), ['here first'], 'armed only');
  await click();
  await waitFor(async () => !(await report()).includes('no such table'), { what: 'the report without the error' });
  assert.deepEqual((await ok(page, 'vl_sessions_list')).map((s) => s.title), ['From the suite']);
  assert.equal((await ok(page, 'vl_status')).oldDbError, null);
  assert.ok(fs.existsSync(app.file('velisto.db.bak')));
  await app.quit();
});
