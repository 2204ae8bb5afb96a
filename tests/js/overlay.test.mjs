import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  DEFAULT_OVERLAY_SETTINGS, OverlayLines, badgeText, lineView, mergeLook, sourceText,
} from '../../renderer/vl/overlayLines.js';
import { fakeHost, makeWindow, renderer, settle, shellHandlers } from './support/page.mjs';

const line = (stream, lineId, translated, source = '') => ({ stream, lineId, source, translated, final: false });

test('bubbles of both streams share the line budget, oldest pruned first', () => {
  const ov = new OverlayLines(2);
  assert.deepEqual(ov.show(line('them', 0, 'a')).removed, []);
  assert.deepEqual(ov.show(line('me', 0, 'b')).removed, []);
  const third = ov.show(line('them', 1, 'c'));
  assert.equal(third.created, true);
  assert.deepEqual(third.removed, ['them:0']);
  assert.deepEqual(ov.order, ['me:0', 'them:1']);
});

test('an update of a line still shown changes it in place; a pruned line comes back as new', () => {
  const ov = new OverlayLines(3);
  ov.show(line('them', 0, 'Hel'));
  ov.show(line('me', 0, 'Chào'));
  ov.show(line('them', 1, 'Next'));
  const upd = ov.show({ ...line('them', 0, '  Hello there  ', ' xin chào '), final: true });
  assert.equal(upd.created, false);
  assert.deepEqual(upd.removed, []);
  assert.deepEqual(ov.order, ['them:0', 'me:0', 'them:1']);
  assert.equal(ov.views.get('them:0').translated, 'Hello there');
  assert.equal(ov.views.get('them:0').source, 'xin chào');

  ov.setMaxLines(1);
  assert.equal(ov.show(line('them', 0, 'again')).created, true);
  assert.deepEqual(ov.order, ['them:0']);
});

test('lowering the line budget prunes at once and keeps the newest', () => {
  const ov = new OverlayLines(4);
  for (let i = 0; i < 4; i++) ov.show(line(i % 2 ? 'me' : 'them', i, `t${i}`));
  assert.deepEqual(ov.setMaxLines(1), ['them:0', 'me:1', 'them:2']);
  assert.deepEqual(ov.order, ['me:3']);
  assert.deepEqual(ov.clear(), ['me:3']);
  assert.deepEqual(ov.order, []);
  assert.equal(ov.views.size, 0);
});

test('line views: trimmed texts, a just-opened line is hidden, the "me" stream is marked', () => {
  const cases = [
    [line('them', 0, '', ''), { stream: 'them', me: false, source: '', translated: '', hidden: true }],
    [line('them', 0, '   ', ' \n'), { stream: 'them', me: false, source: '', translated: '', hidden: true }],
    [line('me', 2, '', 'xin'), { stream: 'me', me: true, source: 'xin', translated: '', hidden: false }],
    [{ stream: 'them', lineId: 1 }, { stream: 'them', me: false, source: '', translated: '', hidden: true }],
  ];
  for (const [input, want] of cases) assert.deepEqual(lineView(input), want);
});

test('the source keeps its last 140 characters behind an ellipsis', () => {
  const long = 'a'.repeat(60) + 'b'.repeat(140);
  assert.equal(sourceText(long), '…' + 'b'.repeat(140));
  assert.equal(sourceText('x'.repeat(140)), 'x'.repeat(140));
  assert.equal(sourceText(`  ${'y'.repeat(140)}  `), 'y'.repeat(140));
  // Characters outside the basic plane count once and are never cut in half.
  const emoji = '😀'.repeat(141);
  assert.equal(sourceText(emoji), '…' + '😀'.repeat(140));
});

test('the look merges over the defaults and ignores fields of the wrong kind', () => {
  assert.deepEqual(DEFAULT_OVERLAY_SETTINGS, { fontSize: 26, showSource: true, maxLines: 2 });
  const cases = [
    [undefined, { fontSize: 26, showSource: true, maxLines: 2 }],
    [{}, { fontSize: 26, showSource: true, maxLines: 2 }],
    [{ fontSize: 40 }, { fontSize: 40, showSource: true, maxLines: 2 }],
    [{ showSource: false, maxLines: 4 }, { fontSize: 26, showSource: false, maxLines: 4 }],
    [{ fontSize: '40', showSource: 'no', maxLines: 0 }, { fontSize: 26, showSource: true, maxLines: 2 }],
    [{ maxLines: 1.5 }, { fontSize: 26, showSource: true, maxLines: 2 }],
    ['overlay', { fontSize: 26, showSource: true, maxLines: 2 }],
  ];
  for (const [value, want] of cases) assert.deepEqual(mergeLook(value), want, JSON.stringify(value));
});

test('error badges: the stream label, then the message or the generic word', () => {
  const dict = { 'overlayWin.err.them': 'Other-side stream', 'overlayWin.err.me': 'Microphone stream', 'overlayWin.err.generic': 'error' };
  const t = (k) => dict[k];
  const cases = [
    [{ stream: 'them', state: 'error', message: 'timeout' }, 'Other-side stream: timeout'],
    [{ stream: 'me', state: 'error', message: '' }, 'Microphone stream: '],
    [{ stream: 'me', state: 'error' }, 'Microphone stream: error'],
    [{ stream: 'them', state: 'error', message: null }, 'Other-side stream: error'],
    [{ stream: 'them', state: 'live' }, null],
    [{ stream: 'me', state: 'connecting', message: 'x' }, null],
    [null, null],
  ];
  for (const [status, want] of cases) assert.equal(badgeText(status, t), want, JSON.stringify(status));
});

// ---- the page itself, on its real markup --------------------------------------------------

let loads = 0;
async function overlayPage(over) {
  const html = fs.readFileSync(path.join(renderer, 'vl/overlay.html'), 'utf8');
  const host = fakeHost(shellHandlers(over));
  const w = makeWindow({ html, host }).load('vl/bridge.js');
  globalThis.window = w;
  globalThis.document = w.document;
  globalThis.ResizeObserver = class { observe() {} };
  await import(`../../renderer/vl/overlay.js?load=${++loads}`);
  await settle();
  const editing = () => w.document.body.classList.contains('is-editing') &&
    !w.document.getElementById('ov-hint').hidden;
  return { host, editing };
}

test('the page learns the lock state at load from the status snapshot, else from the overlay command', async () => {
  const unlocked = { visible: true, locked: false };
  const snapshot = (overlay) => ({ tools: { missing: [], dir: '' }, overlay });
  const broken = {
    vl_status: () => Promise.reject('status failed'),
    vl_setting_get: () => Promise.reject('store failed'),
    i18n_get: () => Promise.reject('no texts'),
  };
  const asked = [{ visible: null, locked: null }];
  // [what, handlers, editing, the vl_overlay calls]: the overlay command announces the state to
  // every window, so it is asked only when the snapshot cannot be read.
  const cases = [
    ['shown unlocked before the page listened', { vl_status: () => snapshot(unlocked) }, true, []],
    ['shown locked', { vl_status: () => snapshot({ visible: true, locked: true }) }, false, []],
    ['the snapshot and everything else failing', { ...broken, vl_overlay: () => unlocked }, true, asked],
    ['the snapshot failing, shown locked', { ...broken, vl_overlay: () => ({ visible: true, locked: true }) }, false, asked],
  ];
  try {
    for (const [what, over, editing, calls] of cases) {
      const page = await overlayPage(over);
      assert.equal(page.editing(), editing, what);
      assert.equal(page.host.commands('vl_status').length, 1, what);
      assert.deepEqual(page.host.commands('vl_overlay').map((c) => c.args), calls, what);
    }
    // An event heard while the question is on its way is newer than the answer.
    let answer;
    const page = await overlayPage({ vl_status: () => new Promise((r) => { answer = r; }) });
    page.host.fire('vl-overlay-state', unlocked);
    answer(snapshot({ visible: true, locked: true }));
    await settle();
    assert.equal(page.editing(), true);
  } finally {
    delete globalThis.window;
    delete globalThis.document;
    delete globalThis.ResizeObserver;
  }
});
