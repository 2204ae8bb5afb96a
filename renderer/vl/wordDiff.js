// Scores a practice try word by word against its reference sentence. Case, punctuation,
// curly apostrophes, English contractions, spelled-out numbers and thousands separators are
// forgiven; the two word sequences are aligned by their longest common subsequence.

const CONTRACTIONS = new Map(Object.entries({
  "aren't": 'are not', "can't": 'can not', cannot: 'can not', "couldn't": 'could not',
  "didn't": 'did not', "doesn't": 'does not', "don't": 'do not', "hadn't": 'had not',
  "hasn't": 'has not', "haven't": 'have not', "he'd": 'he would', "he'll": 'he will',
  "he's": 'he is', "i'd": 'i would', "i'll": 'i will', "i'm": 'i am', "i've": 'i have',
  "isn't": 'is not', "it's": 'it is', "let's": 'let us', "mightn't": 'might not',
  "mustn't": 'must not', "shan't": 'shall not', "she'd": 'she would', "she'll": 'she will',
  "she's": 'she is', "shouldn't": 'should not', "that's": 'that is', "there's": 'there is',
  "they'd": 'they would', "they'll": 'they will', "they're": 'they are', "they've": 'they have',
  "wasn't": 'was not', "we'd": 'we would', "we'll": 'we will', "we're": 'we are',
  "we've": 'we have', "weren't": 'were not', "what's": 'what is', "where's": 'where is',
  "who's": 'who is', "won't": 'will not', "wouldn't": 'would not', "you'd": 'you would',
  "you'll": 'you will', "you're": 'you are', "you've": 'you have',
}));

const ONES = new Map(Object.entries({
  zero: 0, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9,
  ten: 10, eleven: 11, twelve: 12, thirteen: 13, fourteen: 14, fifteen: 15, sixteen: 16,
  seventeen: 17, eighteen: 18, nineteen: 19,
}));

const TENS = new Map(Object.entries({
  twenty: 20, thirty: 30, forty: 40, fifty: 50, sixty: 60, seventy: 70, eighty: 80, ninety: 90,
}));

const COMPOUND =
  /\b(twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)[\s-]+(one|two|three|four|five|six|seven|eight|nine)\b/gi;
const WORD_RUN = /^([^\p{L}\p{N}']*)([\p{L}\p{N}']+)([^\p{L}\p{N}']*)$/u;
const EDGE = /^[^\p{L}\p{N}']+|[^\p{L}\p{N}']+$/gu;
const NOT_WORD = /[^\p{L}\p{N}']/gu;
const SEPARATORS = /[\s\-\u2013\u2014/]+/;
const THOUSANDS = /(\d)[.,](?=\d{3}\b)/g;

export function normalizeForDiff(text) {
  let s = String(text).normalize('NFC').replace(/[\u2018\u2019]/g, "'");
  s = s.replace(COMPOUND, (_, tens, ones) =>
    String(TENS.get(tens.toLowerCase()) + ONES.get(ones.toLowerCase())));
  return s.split(/(\s+)/).map((run) => {
    if (run === '' || /^\s+$/.test(run)) return run;
    const m = WORD_RUN.exec(run);
    if (!m) return run;
    const [, prefix, core, suffix] = m;
    const lower = core.toLowerCase();
    if (CONTRACTIONS.has(lower)) return prefix + CONTRACTIONS.get(lower) + suffix;
    if (ONES.has(lower)) return prefix + ONES.get(lower) + suffix;
    if (TENS.has(lower)) return prefix + TENS.get(lower) + suffix;
    return run;
  }).join('');
}

function tokens(text) {
  const out = [];
  for (const piece of normalizeForDiff(text).split(SEPARATORS)) {
    const key = piece.toLowerCase()
      .replace(THOUSANDS, '$1')
      .replace(NOT_WORD, '')
      .replace(/^'+|'+$/g, '');
    if (key) out.push({ display: piece.replace(EDGE, ''), key });
  }
  return out;
}

export function wordDiff(reference, attempt) {
  const ref = tokens(reference);
  const hyp = tokens(attempt);
  const n = ref.length;
  const m = hyp.length;
  const dp = Array.from({ length: n + 1 }, () => new Array(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      dp[i][j] = ref[i].key === hyp[j].key
        ? dp[i + 1][j + 1] + 1
        : Math.max(dp[i + 1][j], dp[i][j + 1]);
    }
  }
  const out = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && ref[i].key === hyp[j].key) {
      out.push({ word: ref[i].display, kind: 'ok' });
      i++;
      j++;
    } else if (j < m && (i >= n || dp[i][j + 1] >= dp[i + 1][j])) {
      // Where both are equally good, a wrong word shows as extra, then the missing one.
      out.push({ word: hyp[j].display, kind: 'extra' });
      j++;
    } else {
      out.push({ word: ref[i].display, kind: 'missing' });
      i++;
    }
  }
  const correct = dp[0][0];
  return { tokens: out, correct, total: n, score: n === 0 ? 0 : correct / n };
}
