import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keyProblem, keyProviders, localView, providerNote, providerState, storeNotice } from '../../renderer/app/keys-rules.js';

const t = (key, vars) => (vars ? `${key} ${JSON.stringify(vars)}` : key);

test('a key is refused before sending when the program would refuse it', () => {
  const cases = [
    ['', 'empty'], ['   \n', 'empty'], [undefined, 'empty'],
    ['sk-abc', null], ['  sk-abc\n', null], ['x'.repeat(2000), null],
    ['x'.repeat(2001), 'bad'], ['sk-a bc', 'bad'], ['sk-a\tbc', 'bad'], ['sk-é', 'bad'],
  ];
  for (const [key, want] of cases) assert.equal(keyProblem(key), want, JSON.stringify(key));
});

test('the window lists every provider but the on-device one, each with its state', () => {
  const ai = { providers: [{ id: 'anthropic', hasKey: true, keyHint: '••••' }, { id: 'custom' }, { id: 'local' }] };
  assert.deepEqual(keyProviders(ai).map((p) => p.id), ['anthropic', 'custom']);
  assert.deepEqual(keyProviders(null), []);
  assert.equal(providerState(ai.providers[0], t), 'vl.aikeys.has {"hint":"••••"}');
  assert.equal(providerState(ai.providers[1], t), 'vl.aikeys.none');
});

test('the keyring notice says why nothing can be stored', () => {
  assert.deepEqual(['ready', 'missing', 'locked', undefined].map((s) => storeNotice(s, t)),
    ['', 'vl.aikeys.store_missing', 'vl.aikeys.store_locked', '']);
});

test('the own server needs its address first; its key is for the address\'s origin', () => {
  const info = { configPath: '/c/Zorvan/ai.json' };
  assert.deepEqual(providerNote({ id: 'custom', baseUrl: '' }, info, t),
    { text: 'vl.aikeys.custom_url {"path":"/c/Zorvan/ai.json"}', blocked: true });
  assert.deepEqual(providerNote({ id: 'custom', baseUrl: 'http://localhost:8080/v1' }, info, t),
    { text: 'vl.aikeys.custom_for {"origin":"http://localhost:8080"}', blocked: false });
  assert.deepEqual(providerNote({ id: 'openai', baseUrl: 'https://x/v1' }, info, t), { text: '', blocked: false });
});

test('the on-device files: what is missing, where each goes and the folder', () => {
  const files = [{ name: 'llama-server', path: '/ai/llama-server', found: true }, { name: 'model', path: '/ai/m.gguf', found: false }];
  const v = localView({ local: { ready: false, dir: '/ai' } }, { localFiles: files }, t);
  assert.deepEqual(v, { ready: false, text: 'vl.aikeys.local_miss', files, dir: 'vl.aikeys.local_dir {"dir":"/ai"}' });
  assert.equal(localView({ local: { ready: true, dir: '/ai' } }, null, t).text, 'vl.aikeys.local_ok');
});
