// The translator's own settings: global hotkeys, media tool folders and the re-import of saved
// sentences.
const ACTIONS = ['toggle', 'lock', 'hide'];
const STATUS_KEYS = { ok: 'vl.key.ok', taken: 'vl.key.taken', dup: 'vl.key.dup', bad: 'vl.key.bad' };
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS']);

// "Ctrl+Alt+KeyT" → "Ctrl+Alt+T", "Super+Digit5" → "Win+5".
export function displayAccel(accel) {
  return String(accel || '')
    .split('+')
    .map((part) => (part === 'Super' ? 'Win' : part.replace(/^Key(?=[A-Z])/, '').replace(/^Digit(?=\d)/, '')))
    .join('+');
}

// What a key press means while a shortcut is being captured:
// {cancel}, {ignore} (a modifier alone), {bad} or {accel}.
export function accelFromKey(e) {
  if (e.key === 'Escape' || e.code === 'Escape') return { cancel: true };
  if (MODIFIER_KEYS.has(e.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.test(e.code || '')) {
    return { ignore: true };
  }
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Super');
  const code = e.code || '';
  if (!code) return { bad: true };
  if (mods.length === 0 && !/^F\d+$/.test(code)) return { bad: true };
  return { accel: [...mods, code].join('+') };
}

export function createSettingsPage({ core, doc = globalThis.document, win = globalThis.window }) {
  const $ = (id) => doc.getElementById(id);
  const state = { keys: [], capturing: null, status: null, armed: false };
  const t = (key, vars) => core.t(key, vars);
  const notify = (e) => core.toast(String(e));

  function renderKeys() {
    const known = state.keys.length > 0;
    for (const id of ACTIONS) {
      const row = state.keys.find((k) => k.id === id) || { id, accel: '', status: '' };
      const btn = $('vl-key-' + id);
      const st = $('vl-key-' + id + '-st');
      const clear = $('vl-key-' + id + '-x');
      const capturing = state.capturing === id;
      if (btn) {
        // Until the program has listed the keys there is nothing true to show.
        btn.textContent = capturing ? t('vl.key.press')
          : row.accel ? displayAccel(row.accel) : known ? t('vl.key.none') : '—';
        btn.classList.toggle('btn-primary', capturing);
        btn.classList.toggle('is-empty', !capturing && !row.accel);
      }
      if (st) {
        st.textContent = STATUS_KEYS[row.status] ? t(STATUS_KEYS[row.status]) : '';
        st.dataset.status = row.status || '';
      }
      if (clear) clear.hidden = !row.accel;
    }
    const retry = $('vl-key-retry');
    if (retry) retry.hidden = !(known && state.keys.some((k) => k.status === 'taken'));
  }

  function renderReports() {
    const s = state.status;
    const tools = $('vl-tools-t');
    if (tools) {
      const missing = (s && s.tools && s.tools.missing) || [];
      tools.textContent = !s ? '' : missing.length
        ? t('vl.set.tools_miss', { list: missing.join(', '), dir: s.tools.dir })
        : t('vl.set.tools_ok');
      tools.classList.toggle('is-warn', missing.length > 0);
    }
    const report = $('vl-import-t');
    const btn = $('vl-import');
    if (report) {
      if (s && s.oldDb) {
        const err = s.oldDbError ? t('vl.set.import_err', { msg: s.oldDbError }) + ' ' : '';
        report.textContent = err + t('vl.set.import_sub');
      } else {
        report.textContent = s ? t('vl.set.import_none') : '';
      }
    }
    if (btn) {
      btn.hidden = !(s && s.oldDb);
      btn.textContent = t(state.armed ? 'vl.set.import_ask' : 'vl.set.import_btn');
      btn.classList.toggle('btn-danger', state.armed);
    }
  }

  function render() {
    renderKeys();
    renderReports();
  }

  function fillFolders() {
    const app = (core.settings && core.settings.app) || {};
    for (const [id, key] of [['vl-tools-dir', 'toolsDir'], ['vl-whisper-dir', 'whisperDir']]) {
      const field = $(id);
      if (field && doc.activeElement !== field) field.value = typeof app[key] === 'string' ? app[key] : '';
    }
  }

  async function onShow() {
    state.armed = false;
    const [keys, status] = await Promise.allSettled([core.invoke('hotkeys_list'), core.invoke('vl_status')]);
    if (keys.status === 'fulfilled' && Array.isArray(keys.value)) state.keys = keys.value;
    if (status.status === 'fulfilled') state.status = status.value;
    fillFolders();
    render();
    const failed = [keys, status].find((r) => r.status === 'rejected');
    if (failed) notify(failed.reason);
  }

  async function setKey(id, accel) {
    state.capturing = null;
    render();
    try {
      await core.invoke('hotkey_set', { id, accel });
    } catch (e) {
      notify(e);
    }
    try {
      const keys = await core.invoke('hotkeys_list');
      if (Array.isArray(keys)) state.keys = keys;
    } catch (e) {
      notify(e);
    }
    render();
  }

  // Runs before every other key handler of the window while a shortcut is being captured.
  function onKeyDown(e) {
    if (!state.capturing) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const r = accelFromKey(e);
    if (r.cancel) {
      state.capturing = null;
      render();
    } else if (r.bad) {
      core.toast(t('vl.key.bad'));
    } else if (r.accel) {
      return setKey(state.capturing, r.accel);
    }
    return undefined;
  }

  async function saveFolder(field, key) {
    try {
      await core.save({ app: { [key]: field.value.trim() } });
      try {
        state.status = await core.invoke('vl_status');
      } catch (e) {
        notify(e);
      }
      render();
      core.toast(t('core.set.saved'));
    } catch (e) {
      notify(e);
    }
  }

  async function onImport() {
    if (!state.armed) {
      state.armed = true;
      render();
      return;
    }
    state.armed = false;
    render();
    try {
      state.status = await core.invoke('vl_import_old');
      core.toast(t('vl.set.import_ok'));
    } catch (e) {
      notify(e);
    }
    render();
  }

  function init() {
    win.addEventListener('keydown', onKeyDown, true);
    for (const id of ACTIONS) {
      const btn = $('vl-key-' + id);
      if (btn) {
        btn.addEventListener('click', () => {
          state.capturing = state.capturing === id ? null : id;
          render();
        });
      }
      const clear = $('vl-key-' + id + '-x');
      if (clear) clear.addEventListener('click', () => setKey(id, ''));
    }
    const retry = $('vl-key-retry');
    if (retry) retry.addEventListener('click', () => core.invoke('hotkeys_retry').catch(notify));
    const tools = $('vl-tools-dir');
    if (tools) tools.addEventListener('change', () => saveFolder(tools, 'toolsDir'));
    const whisper = $('vl-whisper-dir');
    if (whisper) whisper.addEventListener('change', () => saveFolder(whisper, 'whisperDir'));
    const imp = $('vl-import');
    if (imp) imp.addEventListener('click', onImport);

    core.listen('hotkeys-changed', (list) => {
      if (Array.isArray(list)) state.keys = list;
      renderKeys();
    }).catch((e) => console.warn('hotkeys-changed:', e));
    win.addEventListener('i18n-changed', () => {
      if (state.keys.length) renderKeys();
      renderReports();
    });
    core.page('settings', { onShow });
    render();
  }

  return { state, init, onShow, render, onKeyDown };
}

if (globalThis.window && window.core && document.getElementById('core-settings-app')) {
  createSettingsPage({ core: window.core }).init();
}
