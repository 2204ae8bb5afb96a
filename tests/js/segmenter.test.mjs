import assert from 'node:assert/strict';
import { mock, test } from 'node:test';

import { Segmenter, endsSentence } from '../../renderer/vl/segmenter.js';

function segmenter(autoBreak) {
  const seen = [];
  const seg = new Segmenter('them', (line) => seen.push(line), autoBreak);
  return { seg, seen, finals: () => seen.filter((l) => l.final) };
}

const words = (n) => 'x'.repeat(n);

test('sentence ends: a mark, one closing quote or bracket, then only white space', () => {
  const cases = [
    ['Xin chào.', true],
    ['Really?) ', true],
    ['Wait!"', true],
    ["It's 'done.'", true],
    ['and then…', true],
    ['好。', true],
    ['什么？ ', true],
    ['好！]\n', true],
    ['no mark', false],
    ['two closers.")', false],
    ['mark then text. more', false],
    ['comma,', false],
  ];
  for (const [text, want] of cases) assert.equal(endsSentence(text), want, text);
});

test('a line ends at a sentence end only once the translation has 50 characters', () => {
  const { seg, finals } = segmenter();
  seg.addTranslated('Hi.');
  assert.equal(finals().length, 0, 'three characters and a full stop are not enough');
  seg.addTranslated(words(44));
  seg.addTranslated('?) ');
  assert.equal(seg.line.lineId, 1);
  assert.equal(finals().length, 1);
  assert.equal(finals()[0].translated.length, 50);
  assert.equal(finals()[0].lineId, 0);
  seg.finalize();
});

test('180 characters end a line without any mark', () => {
  const { seg, finals } = segmenter();
  seg.addSource('source');
  seg.addTranslated(words(179));
  assert.equal(finals().length, 0);
  seg.addTranslated('y');
  assert.equal(finals().length, 1);
  assert.equal(finals()[0].source, 'source');
  assert.equal(finals()[0].translated.length, 180);
});

test('every change emits a copy; starts are stamped once', () => {
  const { seg, seen } = segmenter(false);
  seg.addSource('a');
  seg.addSource('');
  seg.addSource('b');
  seg.addTranslated('x');
  assert.equal(seen.length, 3, 'an empty delta changes nothing');
  assert.deepEqual(
    seen.map((l) => [l.source, l.translated, l.final]),
    [['a', '', false], ['ab', '', false], ['ab', 'x', false]],
  );
  assert.equal(typeof seen[0].sourceStartedAt, 'number');
  assert.equal(seen[0].translatedStartedAt, undefined);
  assert.equal(seen[1].sourceStartedAt, seen[0].sourceStartedAt);
  seen[2].source = 'changed';
  assert.equal(seg.line.source, 'ab', 'the emitted line is a copy');
});

test('with automatic breaks, 1400 ms without deltas ends the line', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { seg, finals } = segmenter();
    seg.addSource('hello');
    mock.timers.tick(1000);
    seg.addTranslated('xin');
    mock.timers.tick(1399);
    assert.equal(finals().length, 0, 'each delta restarts the pause');
    mock.timers.tick(1);
    assert.equal(finals().length, 1);
    assert.equal(finals()[0].translated, 'xin');
    assert.equal(seg.line.lineId, 1);
  } finally {
    mock.timers.reset();
  }
});

test('a blank line is never finished and keeps its id', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { seg, seen } = segmenter();
    seg.addSource('  ');
    seg.addTranslated(' \n');
    seen.length = 0;
    mock.timers.tick(2000);
    assert.equal(seen.length, 0);
    assert.equal(seg.finalize(), null);
    assert.equal(seg.line.lineId, 0);
    seg.addSource('real');
    const done = seg.finalize();
    assert.equal(done.lineId, 0);
    assert.equal(done.final, true);
    assert.equal(done.stream, 'them');
  } finally {
    mock.timers.reset();
  }
});

test('on-device mode: no automatic breaks, lines end only through finalize', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { seg, finals } = segmenter(false);
    seg.addSource('one two');
    seg.addTranslated(words(60) + '.');
    seg.addTranslated(words(200));
    mock.timers.tick(10000);
    assert.equal(finals().length, 0);
    const done = seg.finalize();
    assert.equal(done.translated.length, 261);
    assert.equal(finals().length, 1);
    assert.deepEqual(finals()[0], done);
    const next = seg.line;
    assert.deepEqual(
      [next.lineId, next.source, next.translated, next.final, 'sourceStartedAt' in next],
      [1, '', '', false, false],
    );
  } finally {
    mock.timers.reset();
  }
});
