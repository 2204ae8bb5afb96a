// The Dictation tab of the practice window in the real program: a file chosen with the real
// picker, a link through the fake downloader, a cancel, and the stored attempt.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { repoRoot, sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

const fakes = path.join(repoRoot, 'tests', 'fakes', 'tools');
const shots = path.join(repoRoot, 'build', 'screenshots');
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
let media;

before(() => {
  media = tempDir('velisto-dict-');
  execFileSync('espeak-ng', ['-v', 'en', '-w', path.join(media, 'talk.wav'),
    'Good morning everyone. Today we learn new words. Thank you for listening.']);
  const cues = [['00:00:00,100', '00:00:01,700', 'Good morning everyone.'],
    ['00:00:01,900', '00:00:03,600', 'Today we learn new words.'],
    ['00:00:03,800', '00:00:05,400', 'Thank you for listening.']];
  fs.writeFileSync(path.join(media, 'talk.srt'),
    cues.map(([a, b, text], i) => `${i + 1}\n${a} --> ${b}\n${text}\n`).join('\n'));
  fs.writeFileSync(path.join(media, 'site.vtt'),
    `WEBVTT\n\n${cues.map(([a, b, text]) => `${a.replace(',', '.')} --> ${b.replace(',', '.')}\n${text}\n`).join('\n')}`);
});

// Clicks a control of the practice page by selector.
const click = (page, sel) => page.evaluate(`document.querySelector(${JSON.stringify(sel)}).click()`);
const text = (page, sel) => page.evaluate(`(document.querySelector(${JSON.stringify(sel)}) || {}).textContent`);

// The program's visible top-level windows.
function windowsOf(app) {
  try {
    return xdotool('search', '--all', '--onlyvisible', '--pid', String(app.proc.pid), '--name', '.*').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Answers the open file picker with a path typed into it.
async function answerPicker(app, before, file) {
  const id = await waitFor(() => windowsOf(app).find((w) => !before.includes(w)), { what: 'the file picker' });
  await sleep(300);
  try {
    xdotool('windowactivate', '--sync', id);
  } catch {
    // no window manager: focus alone will do
  }
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '5', file);
  xdotool('key', 'Return');
  await waitFor(() => !windowsOf(app).includes(id), { what: 'the picker to close' });
}

async function pick(app, page, button, file) {
  const open = windowsOf(app);
  await click(page, button);
  await answerPicker(app, open, file);
}

function sql(app, query) {
  return execFileSync('sqlite3', ['-json', app.file('velisto.db'), query], { encoding: 'utf8' });
}

async function itemStatus(page, title) {
  return page.evaluate(`window.bridge.mediaList().then((l) => (l.find((i) => i.title === ${JSON.stringify(title)}) || {}))`);
}

test('a lesson from a picked file, one from a link, and a cancelled one', async () => {
  const whisperDir = tempDir('velisto-whisper-');
  fs.writeFileSync(path.join(whisperDir, 'whisper-cli'),
    `#!/bin/sh\nexec '${path.join(fakes, 'whisper-cli')}' "$@"\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(whisperDir, 'ggml-base.bin'), 'model');
  const app = await startApp({
    env: {
      VL_TOOLS_DIR: fakes,
      VL_WHISPER_DIR: whisperDir,
      FAKE_WHISPER: 'slow',
      FAKE_YTDLP: 'manual',
      FAKE_YTDLP_AUDIO: path.join(media, 'talk.wav'),
      FAKE_YTDLP_VTT: fs.readFileSync(path.join(media, 'site.vtt'), 'utf8'),
    },
  });
  runs.push(app);
  const main = await app.page();
  assert.equal((await main.invoke('vl_open_window', { which: 'practice' })).ok, true);
  const page = await app.page(/practice\.html/);
  await waitFor(() => page.evaluate('!!document.querySelector(".d-prepare")'), { what: 'the dictation tab' });
  // The tab buttons answer once the page has started.
  await waitFor(async () => {
    await click(page, '[data-tab="dictation"]');
    return page.evaluate('!document.querySelector(\'[data-panel="dictation"]\').hidden');
  }, { what: 'the Dictation tab to show' });
  await waitFor(async () => (await text(page, '.d-items')) !== '', { what: 'the empty list' });
  await page.screenshot(path.join(shots, 'dictation-empty-vi.png'));

  // A file and its subtitle through the real pickers.
  const file = path.join(media, 'talk.wav');
  await pick(app, page, '.d-file', file);
  assert.equal(await page.evaluate('document.querySelector(".d-link").value'), file);
  await pick(app, page, '.d-sub', path.join(media, 'talk.srt'));
  assert.equal(await text(page, '.d-sub'), 'talk.srt');
  await click(page, '.d-prepare');
  const ready = await waitFor(async () => {
    const it = await itemStatus(page, 'talk.wav');
    return it.status === 'ready' && it;
  }, { timeout: 60000, what: 'the file lesson' });
  assert.equal(ready.subOrigin, 'user_file');
  const segs = await page.evaluate(`window.bridge.mediaSegmentsList(${ready.id})`);
  assert.ok(segs.length >= 1);
  await waitFor(async () => (await text(page, '.p-ex-counter')) === `Câu 1/${segs.length}`,
    { what: 'the lesson view' }).catch(async (e) => {
    await page.screenshot(path.join(shots, 'dictation-fail.png'));
    throw e;
  });
  assert.equal(await page.evaluate('document.querySelector(".d-prog").hidden'), true);

  // Practise the first segment with one hint.
  await click(page, '[data-hint="wordCount"]');
  await page.evaluate(`(() => {
    const f = document.querySelector('.d-field');
    f.value = ${JSON.stringify(segs[0].text.replace('everyone', 'every one'))};
    f.dispatchEvent(new Event('input'));
  })()`);
  await click(page, '.d-check');
  await waitFor(() => page.evaluate('!!document.querySelector(".p-score-pct")'), { what: 'the score' });
  const attempts = JSON.parse(sql(app, 'SELECT kind, input_text AS inputText, hints_used AS hintsUsed, missing_words AS missing FROM media_attempts'));
  assert.equal(attempts.length, 1);
  assert.equal(attempts[0].kind, 'dictation');
  assert.equal(attempts[0].inputText, segs[0].text.replace('everyone', 'every one'));
  assert.equal(attempts[0].hintsUsed, 1);
  assert.match(attempts[0].missing, /everyone/);
  await page.screenshot(path.join(shots, 'dictation-lesson-vi.png'));

  // A link through the fake downloader, with the site's own subtitles.
  await page.evaluate(`(() => {
    document.querySelector('.d-sub-clear').click();
    const f = document.querySelector('.d-link');
    f.value = 'https://www.youtube.com/watch?v=abc123';
    f.dispatchEvent(new Event('input'));
  })()`);
  await click(page, '.d-prepare');
  const link = await waitFor(async () => {
    const it = await itemStatus(page, 'Bài học: "Xin chào"');
    return it.status === 'ready' && it;
  }, { timeout: 60000, what: 'the link lesson' });
  assert.equal(link.subOrigin, 'youtube_manual');
  assert.equal(link.sourceKind, 'youtube');

  // A file with no subtitle goes to the slow transcriber; Cancel ends it.
  await page.evaluate(`(() => {
    const f = document.querySelector('.d-link');
    f.value = ${JSON.stringify(file)};
    f.dispatchEvent(new Event('input'));
  })()`);
  await click(page, '.d-prepare');
  await waitFor(async () => (await page.evaluate('document.querySelector(".d-prog").hidden')) === false
    && /Whisper/.test(await text(page, '.d-stage')), { timeout: 30000, what: 'the transcription stage' });
  await page.screenshot(path.join(shots, 'dictation-progress-vi.png'));
  await click(page, '.d-cancel');
  await waitFor(() => page.evaluate('document.querySelector(".d-prog").hidden'), { timeout: 20000, what: 'the box to hide' });
  const failed = await waitFor(async () => {
    const list = await page.evaluate('window.bridge.mediaList()');
    return list.find((i) => i.status === 'failed');
  }, { what: 'the cancelled item' });
  assert.equal(failed.errorMessage, 'Đã huỷ chuẩn bị.');
  const card = await page.evaluate(`(() => {
    const c = document.querySelector('.d-item[data-id="${failed.id}"]');
    return { badge: c.querySelector('.d-badge').textContent, line: c.querySelector('.d-item-line').textContent };
  })()`);
  assert.deepEqual(card, { badge: 'Lỗi chuẩn bị', line: 'Đã huỷ chuẩn bị.' });

  // The same tab in English.
  await main.invoke('settings_set', { patch: { lang: 'en' } });
  await waitFor(async () => (await text(page, '.d-heading')) === 'Video / audio sources', { what: 'the English tab' });
  await page.evaluate(`document.querySelector('.d-item[data-id="${ready.id}"]').click()`);
  await waitFor(async () => (await text(page, '.p-ex-counter')) === `Sentence 1/${segs.length}`, { what: 'the English lesson' });
  await page.screenshot(path.join(shots, 'dictation-lesson-en.png'));
});
