import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  DEFAULT_OVERLAY_SETTINGS, OverlayLines, badgeText, lineView, mergeLook, sourceText,
} from '../../renderer/vl/overlayLines.js';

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
