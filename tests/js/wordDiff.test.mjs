import test from 'node:test';
import assert from 'node:assert/strict';

import { normalizeForDiff, wordDiff } from '../../renderer/vl/wordDiff.js';

const ok = (w) => ({ word: w, kind: 'ok' });
const extra = (w) => ({ word: w, kind: 'extra' });
const missing = (w) => ({ word: w, kind: 'missing' });

test('wordDiff scores and aligns', () => {
  const cases = [
    ["I don't know.", 'i do not know', [ok('I'), ok('do'), ok('not'), ok('know')], 4, 4],
    ['It costs 12,500 dollars', 'it costs 12500 dollars', null, 4, 4],
    ['It costs 12.500 dollars', 'it costs 12500 dollars', null, 4, 4],
    ['1,234,567 people', '1234567 people', null, 2, 2],
    ['twenty-one pilots', '21 pilots', [ok('21'), ok('pilots')], 2, 2],
    ['Twenty one pilots', '21 pilots', null, 2, 2],
    ['the cat sat', 'the bat sat', [ok('the'), extra('bat'), missing('cat'), ok('sat')], 2, 3],
    ['', 'anything', [extra('anything')], 0, 0],
    ['Hello world', '', [missing('Hello'), missing('world')], 0, 2],
    ['a well-known fact', 'a well known fact', null, 4, 4],
    ['Back in the U.S.', 'back in the us', null, 4, 4],
    ["It\u2019s fine", "it's fine", null, 3, 3],
    ['Three cats', '3 cats', null, 2, 2],
    ['Anh \u0111i \u0111\u00e2u', 'anh di dau', [ok('Anh'), extra('di'), extra('dau'),
      missing('\u0111i'), missing('\u0111\u00e2u')], 1, 3],
    ['I cannot go', 'i can not go', null, 4, 4],
    ['every word', 'every single word here', [ok('every'), extra('single'), ok('word'),
      extra('here')], 2, 2],
    ['12,5000 apples', '12500 apples', null, 1, 2],
  ];
  for (const [reference, attempt, want, correct, total] of cases) {
    const r = wordDiff(reference, attempt);
    const label = `${JSON.stringify(reference)} vs ${JSON.stringify(attempt)}`;
    if (want) assert.deepEqual(r.tokens, want, label);
    assert.equal(r.correct, correct, label);
    assert.equal(r.total, total, label);
    assert.equal(r.score, total === 0 ? 0 : correct / total, label);
  }
});

test('normalizeForDiff rewrites words but keeps their surroundings', () => {
  const cases = [
    ["Don't, stop", 'do not, stop'],
    ['(It\u2019s)', '(it is)'],
    ['Seventy-five percent', '75 percent'],
    ['ninety  nine', '99'],
    ['twentyone', 'twentyone'],
    ['Hello  World', 'Hello  World'],
    ['e.g. ten', 'e.g. 10'],
    ['constructor toString', 'constructor toString'],
    ['\u0065\u0301', '\u00e9'],
  ];
  for (const [input, want] of cases) assert.equal(normalizeForDiff(input), want, input);
});
