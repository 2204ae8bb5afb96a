// What the key window shows and refuses, with no DOM: which providers take a key, the state
// line of each, the keyring notice and the on-device files.

// The providers that take a key, in the status order ("local" needs none).
export function keyProviders(ai) {
  return ai && Array.isArray(ai.providers) ? ai.providers.filter((p) => p && p.id !== 'local') : [];
}

// Why a key cannot be sent as it is: 'empty', 'bad' or null. The same rules as the program's,
// so that a refusal comes at once and in the interface language.
export function keyProblem(text) {
  const key = String(text || '').trim();
  if (!key) return 'empty';
  if (key.length > 2000) return 'bad';
  for (let i = 0; i < key.length; i++) {
    const c = key.charCodeAt(i);
    if (c < 33 || c > 126) return 'bad';
  }
  return null;
}

export function providerState(p, t) {
  if (p && p.hasKey) return t('vl.aikeys.has', { hint: p.keyHint || '' }).trim();
  return t('vl.aikeys.none');
}

// The keyring's notice, or the empty text while it works.
export function storeNotice(keyring, t) {
  if (keyring === 'missing') return t('vl.aikeys.store_missing');
  if (keyring === 'locked') return t('vl.aikeys.store_locked');
  return '';
}

export function origin(url) {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
}

// The note under the key field for the chosen provider: {text, blocked}.
export function providerNote(p, info, t) {
  if (!p || p.id !== 'custom') return { text: '', blocked: false };
  if (!p.baseUrl) return { text: t('vl.aikeys.custom_url', { path: (info && info.configPath) || 'ai.json' }), blocked: true };
  return { text: t('vl.aikeys.custom_for', { origin: origin(p.baseUrl) || p.baseUrl }), blocked: false };
}

// {ready, text, files: [{name, path, found}], dir}
export function localView(ai, info, t) {
  const files = (info && Array.isArray(info.localFiles)) ? info.localFiles : [];
  const ready = !!(ai && ai.local && ai.local.ready);
  return {
    ready,
    text: t(ready ? 'vl.aikeys.local_ok' : 'vl.aikeys.local_miss'),
    files,
    dir: t('vl.aikeys.local_dir', { dir: (ai && ai.local && ai.local.dir) || '' }),
  };
}
