// The key window: stores a provider's key in the system keyring through the program, shows
// which providers have one and what the on-device engine still lacks. A key typed here is
// sent once and never shown, logged or read back.
import { keyProblem, keyProviders, localView, providerNote, providerState, storeNotice } from './keys-rules.js';

const core = window.core;
const t = (key, vars) => core.t(key, vars);
const $ = (id) => document.getElementById(id);

const state = { ai: null, info: null, pick: null, busy: false };

function setNote(text, err) {
  const note = $('k-note');
  note.textContent = text;
  note.classList.toggle('is-err', !!err);
}

function chosen() {
  return keyProviders(state.ai).find((p) => p.id === state.pick) || null;
}

function drawProviders() {
  const list = keyProviders(state.ai);
  if (!list.some((p) => p.id === state.pick)) state.pick = list.length ? list[0].id : null;
  const box = $('k-providers');
  box.replaceChildren(...list.map((p) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'k-prov' + (p.id === state.pick ? ' is-on' : '');
    b.dataset.provider = p.id;
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', String(p.id === state.pick));
    const name = document.createElement('b');
    name.textContent = p.name;
    const line = document.createElement('small');
    const dot = document.createElement('span');
    dot.className = 'dot' + (p.hasKey ? ' is-on' : '');
    line.append(dot, providerState(p, t));
    b.append(name, line);
    b.addEventListener('click', () => pick(p.id));
    return b;
  }));
}

function drawForm() {
  const p = chosen();
  const note = providerNote(p, state.info, t);
  const storeDown = !!storeNotice(state.info && state.info.keyring, t);
  $('k-save').disabled = state.busy || !p || note.blocked || storeDown;
  $('k-remove').disabled = state.busy || !p || !p.hasKey || storeDown;
  $('k-key').disabled = state.busy || !p || note.blocked || storeDown;
  if (!$('k-note').classList.contains('is-err')) setNote(note.text, false);
}

function drawStore() {
  const text = storeNotice(state.info && state.info.keyring, t);
  $('k-store').hidden = !text;
  $('k-store-t').textContent = text;
}

function drawLocal() {
  const v = localView(state.ai, state.info, t);
  $('k-local-t').textContent = v.text;
  $('k-files').replaceChildren(...v.files.map((f) => {
    const li = document.createElement('li');
    li.className = f.found ? '' : 'is-miss';
    const dot = document.createElement('span');
    dot.className = 'dot ' + (f.found ? 'is-on' : 'is-wait');
    const name = document.createElement('b');
    name.textContent = `${f.name} · ${t(f.found ? 'vl.aikeys.found' : 'vl.aikeys.missing')}`;
    const path = document.createElement('code');
    path.textContent = f.path;
    li.append(dot, name, path);
    return li;
  }));
  $('k-local-dir').textContent = v.dir;
}

function drawAll() {
  drawStore();
  drawProviders();
  drawForm();
  drawLocal();
}

function pick(id) {
  if (id === state.pick) return;
  state.pick = id;
  $('k-key').value = '';
  setNote('', false);
  drawProviders();
  drawForm();
  $('k-key').focus();
}

async function load() {
  const [ai, info] = await Promise.all([
    core.invoke('ai_config'),
    core.invoke('ai_keys_info'),
  ]);
  state.ai = ai;
  state.info = info;
}

async function reload() {
  try {
    await load();
  } catch (e) {
    setNote(String(e), true);
  }
  drawAll();
}

// key: the text to store, or '' to remove the stored one.
async function store(key) {
  const p = chosen();
  if (!p || state.busy) return;
  state.busy = true;
  drawForm();
  try {
    await core.invoke('ai_key_set', { provider: p.id, key });
    $('k-key').value = '';
    setNote('', false);
    core.toast(t(key ? 'vl.aikeys.saved' : 'vl.aikeys.removed'));
  } catch (e) {
    setNote(String(e), true);
  }
  state.busy = false;
  await reload();
}

function save() {
  const problem = keyProblem($('k-key').value);
  if (problem) {
    setNote(t(problem === 'empty' ? 'vl.aikeys.empty' : 'vl.aikeys.bad_key'), true);
    return;
  }
  store($('k-key').value.trim());
}

async function start() {
  await core.start({ main: false });
  document.title = t('vl.aikeys.window');
  $('k-save').addEventListener('click', save);
  $('k-remove').addEventListener('click', () => store(''));
  $('k-key').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') save();
  });
  $('k-key').addEventListener('input', () => {
    if ($('k-note').classList.contains('is-err')) setNote('', false);
    drawForm();
  });
  core.listen('ai-keys-pick', (id) => {
    if (typeof id === 'string') pick(id);
  }).catch(() => {});
  core.listen('ai-changed', reload).catch(() => {});
  window.addEventListener('i18n-changed', () => {
    document.title = t('vl.aikeys.window');
    drawAll();
  });
  window.addEventListener('focus', reload);
  try {
    await load();
    if (state.info && typeof state.info.pick === 'string') state.pick = state.info.pick;
  } catch (e) {
    setNote(String(e), true);
  }
  drawAll();
  if (!$('k-key').disabled) $('k-key').focus();
}

start().catch((e) => console.error('key window:', e));
