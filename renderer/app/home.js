// The home screen's controller: starts and stops live translation, one session per stream, and
// drives the panels around it. Every element exists in index.html; redraws only change texts,
// classes and disabled flags, and the log only appends rows.
import { getMicTrack, getSystemAudioTrack, listMics } from '../vl/capture.js';
import { initI18n } from '../vl/i18nDom.js';
import { PlayerPcmSource } from '../vl/pcmTrack.js';
import { Segmenter } from '../vl/segmenter.js';
import { TranslationSession, failureText, streamStatus } from '../vl/translator.js';
import { wavBytes } from '../vl/wav.js';
import {
  MAX_LOG_ROWS, STREAMS, blockReason, clockText, costText, engineReady, initialEngine, keyHint, keyMissingText, lagText,
  logTime, mergeOverlayLook, paidSoFar, provider, pushLag, readAddress, readEngine, readSource,
  sentenceRecord,
} from './home-rules.js';

const STREAM_ORDER = ['them', 'me'];

// The on-device engine's page module is loaded only when that engine starts.
const loadOffline = () => import('../vl/offlineTranslator.js').then((m) => m.OfflineTranslationSession);

export function createHome({ core, bridge, doc = globalThis.document, win = globalThis.window, deps = {} }) {
  const d = {
    TranslationSession,
    loadOffline,
    getSystemAudioTrack,
    getMicTrack,
    listMics,
    createPlayerPcm: () => PlayerPcmSource.create(),
    Segmenter,
    wavBytes,
    initI18n,
    now: () => performance.now(),
    date: () => new Date(),
    every: (fn, ms) => setInterval(fn, ms),
    ...deps,
  };
  const t = (key, vars) => core.t(key, vars);
  const $ = (id) => doc.getElementById(id);

  const state = {
    phase: 'idle',
    ai: null,
    aiError: '',
    keyring: null,  // 'ready', 'missing' or 'locked' (the system keyring)
    tools: null,
    overlay: { visible: false, locked: true },
    player: { open: false, info: null },
    hotkeys: [],
    stats: null,
    lastError: '',
    loadingLocal: false,
    localOn: false,
    startedAt: null,
    elapsedMs: 0,
    paidMs: 0,
    lags: [],
    sessions: new Map(),
    streams: { them: { state: 'idle', message: null }, me: { state: 'idle', message: null } },
    liveSince: {},
    pcm: null,
    active: { engine: null, source: 'system', db: null, saveAudio: false, practice: false },
    run: 0,
    segmenters: {},
    logRows: 0,
  };
  let ticker = null;
  let micChoice = '';

  // ---- choices -------------------------------------------------------------------------

  const radios = (group) => [...doc.querySelectorAll(`#${group} input[type=radio]`)];
  const chosen = (group) => {
    const r = radios(group).find((x) => x.checked);
    return r ? r.value : null;
  };
  const choose = (group, value) => {
    for (const r of radios(group)) r.checked = r.value === value;
  };
  const chosenEngine = () => readEngine(chosen('vl-eng'));
  const chosenSource = () => readSource(chosen('vl-src'));
  const addressButtons = () => [...doc.querySelectorAll('#vl-addr [data-value]')];
  const chosenAddress = () => {
    const b = addressButtons().find((x) => x.classList.contains('is-on'));
    return readAddress(b ? b.dataset.value : null);
  };
  const markAddress = (value) => {
    for (const b of addressButtons()) b.classList.toggle('is-on', b.dataset.value === value);
  };
  const checked = (id) => !!($(id) && $(id).checked);
  const engineLabel = (e) => (e === 'offline' ? t('vl.eng.offline') : t('vl.eng.online'));
  const sourceLabel = (s) => (s === 'player' ? t('vl.src.player') : t('vl.src.system'));
  const reason = () => blockReason({ ai: state.ai, aiError: state.aiError, engine: chosenEngine() }, t);
  const buttonDisabled = () => !state.ai || state.phase === 'stopping' || (state.phase === 'idle' && !!reason());

  const notify = (e) => core.toast(failureText(e));

  // ---- drawing -------------------------------------------------------------------------

  function setText(id, text) {
    const el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }

  function setDot(id, look) {
    const el = $(id);
    if (!el) return;
    for (const c of ['is-on', 'is-wait', 'is-err', 'is-live']) el.classList.toggle(c, c === look);
  }

  function setIcon(id, name) {
    const el = $(id);
    const icons = win.coreIcons;
    if (!el || !icons || el.dataset.iconName === name) return;
    const tpl = doc.createElement('template');
    tpl.innerHTML = icons.svg(name, 'w-5 h-5');
    const node = tpl.content.firstElementChild;
    if (!node) return;
    node.id = id;
    node.dataset.iconName = name;
    el.replaceWith(node);
  }

  function failure() {
    if (state.lastError) return state.lastError;
    for (const s of STREAM_ORDER) {
      const st = state.streams[s];
      if (st.state === 'error') return st.message || t('vl.state.error');
    }
    return '';
  }

  function drawStart() {
    const block = reason();
    const fail = failure();
    const idle = state.phase === 'idle';
    const label = { live: 'vl.hero.live', starting: 'vl.hero.starting', stopping: 'vl.hero.stopping' }[state.phase];
    setText('vl-state', label ? t(label) : t(block ? 'vl.hero.not_ready' : 'vl.hero.ready'));
    let look = 'is-on';
    if (fail) look = 'is-err';
    else if (state.phase === 'live') look = 'is-live';
    else if (!idle || block) look = 'is-wait';
    setDot('vl-state-d', look);

    const go = $('vl-go');
    if (go) {
      go.disabled = buttonDisabled();
      go.classList.toggle('is-stop', !idle);
    }
    setIcon('vl-go-ic', idle ? 'play' : 'stop');
    setText('vl-go-t', t(idle ? 'vl.hero.start' : 'vl.hero.stop'));

    let what;
    if (fail) what = fail;
    else if (state.loadingLocal) what = t('vl.hero.loading');
    else if (idle && !chosenEngine()) what = block;
    else what = t('vl.hero.sub', { source: sourceLabel(chosenSource()), engine: engineLabel(chosenEngine()) });
    setText('vl-what', what);
    const whatEl = $('vl-what');
    if (whatEl) {
      whatEl.classList.toggle('is-err', !!fail);
      whatEl.title = fail || '';
    }

    const hint = keyHint(state.hotkeys);
    setText('vl-keyhint', hint ? t('vl.hero.key', { key: hint }) : '');

    for (const r of [...radios('vl-src'), ...radios('vl-eng')]) r.disabled = !idle;
    for (const id of ['vl-them', 'vl-me', 'vl-mic']) if ($(id)) $(id).disabled = !idle;
    for (const b of addressButtons()) b.disabled = !idle;
  }

  function drawFigures() {
    const now = d.now();
    const running = state.startedAt === null ? 0 : now - state.startedAt;
    setText('vl-time', clockText(state.elapsedMs + running));
    setText('vl-lag', lagText(state.lags));
    setText('vl-cost', costText(paidSoFar(state.paidMs, state.liveSince, state.active.engine === 'online', now)));
  }

  function drawReadiness() {
    const ai = state.ai;
    const engine = chosenEngine();
    const block = reason();

    const def = ai && typeof ai.default === 'string' ? ai.default : null;
    const defEl = $('vl-default');
    if (defEl) {
      const other = def && def !== 'openai' && def !== 'local';
      defEl.hidden = !other;
      if (other) {
        const p = provider(ai, def);
        const name = (p && p.name) || def;
        defEl.textContent = engine
          ? t('vl.ai.default_other_picked', { name, engine: engineLabel(engine) })
          : t('vl.ai.default_other', { name });
      }
    }
    const need = $('vl-need');
    if (need) need.hidden = !((block && engine) || state.aiError);
    setText('vl-need-t', block);

    if (ai) {
      const openai = provider(ai, 'openai');
      const hasKey = !!(openai && openai.hasKey);
      setText('vl-rd-key', hasKey ? [t('vl.rd.key'), openai.keyHint].filter(Boolean).join(' ') : keyMissingText(state.keyring, t));
      setDot('vl-rd-key-d', hasKey ? 'is-on' : 'is-wait');
      const local = ai.local || {};
      let localText;
      if (state.localOn) localText = t('vl.rd.local_on');
      else if (local.ready) localText = t('vl.rd.local_ok');
      else localText = t('vl.rd.missing', { list: (local.missing || []).join(', ') });
      setText('vl-rd-local', localText);
      // The tiles are narrow; the whole text stays reachable.
      for (const id of ['vl-rd-key', 'vl-rd-local', 'vl-rd-app']) if ($(id)) $(id).title = $(id).textContent;
      setDot('vl-rd-local-d', state.localOn || local.ready ? 'is-on' : 'is-wait');
      setText('vl-rd-app', t(ai.appInstalled ? 'vl.rd.installed' : 'vl.rd.not_installed'));
      setDot('vl-rd-app-d', ai.appInstalled ? 'is-on' : 'is-wait');
    }
    const tools = state.tools;
    if (tools) {
      const missing = tools.missing || [];
      setText('vl-rd-tools', missing.length ? t('vl.rd.missing', { list: missing.join(', ') }) : t('vl.rd.tools_ok'));
      setDot('vl-rd-tools-d', missing.length ? 'is-wait' : 'is-on');
      const el = $('vl-rd-tools');
      if (el) el.title = t('vl.rd.tools_sub', { dir: tools.dir || '' });
    }
  }

  function drawOverlay() {
    const { visible, locked } = state.overlay;
    setText('vl-ov-st', visible && !locked ? t('vl.ov.moving') : t(visible ? 'vl.ov.on' : 'vl.ov.off'));
    setText('vl-ov-show-t', t(visible ? 'vl.ov.hide' : 'vl.ov.show'));
    setText('vl-ov-move-t', t(locked ? 'vl.ov.move' : 'vl.ov.done'));
    const move = $('vl-ov-move');
    if (move) move.classList.toggle('btn-primary', !locked);
  }

  function drawLook(look) {
    if ($('vl-ov-size')) $('vl-ov-size').value = String(look.fontSize);
    if ($('vl-ov-lines')) $('vl-ov-lines').value = String(look.maxLines);
    if ($('vl-ov-src')) $('vl-ov-src').checked = !!look.showSource;
    setText('vl-ov-size-v', String(look.fontSize));
    setText('vl-ov-lines-v', String(look.maxLines));
  }

  function drawPlayer() {
    const { open, info } = state.player;
    const el = $('vl-pl-st');
    let text;
    if (!open) text = t('vl.pl.closed');
    else if (!info || !info.url) text = t('vl.pl.blank');
    else text = t(info.hooked ? 'vl.pl.hooked' : 'vl.pl.wait', { title: info.title || info.url });
    setText('vl-pl-st', text);
    if (el) el.title = (open && info && info.url) || '';
  }

  function drawPractice() {
    const s = state.stats;
    if (s) setText('vl-pr-st', t('vl.pr.sub', { n: s.totalSentences ?? 0, due: s.due ?? 0 }));
  }

  function drawStream(stream) {
    const el = $(`vl-${stream}-st`);
    if (!el) return;
    const st = state.streams[stream];
    el.textContent = t(`vl.state.${st.state}`);
    el.title = st.message || '';
    el.classList.toggle('is-good', st.state === 'live');
    el.classList.toggle('is-bad', st.state === 'error');
  }

  function drawAll() {
    drawStart();
    drawFigures();
    drawReadiness();
    drawOverlay();
    drawPlayer();
    drawPractice();
    for (const s of STREAM_ORDER) drawStream(s);
  }

  // ---- loading -------------------------------------------------------------------------

  async function loadAi() {
    const keyring = bridge.aiKeysInfo().then((info) => info && info.keyring, () => null);
    try {
      state.ai = await bridge.aiConfig();
      state.aiError = '';
    } catch (e) {
      state.aiError = failureText(e);
    }
    state.keyring = await keyring;
  }

  async function loadStatus() {
    try {
      const s = await bridge.status();
      if (s && s.tools) state.tools = s.tools;
      if (s && s.overlay) state.overlay = { visible: !!s.overlay.visible, locked: s.overlay.locked !== false };
    } catch (e) {
      console.warn('vl_status:', e);
    }
  }

  async function loadStats() {
    try {
      state.stats = await bridge.stats();
    } catch (e) {
      // The previous figures stay.
      console.warn('vl_stats:', e);
    }
  }

  async function loadPlayer() {
    try {
      const p = await bridge.playerState();
      state.player = { open: !!(p && p.open), info: (p && p.info) || null };
    } catch (e) {
      console.warn('vl_player_info:', e);
    }
  }

  async function loadHotkeys() {
    try {
      const list = await core.invoke('hotkeys_list');
      if (Array.isArray(list)) state.hotkeys = list;
    } catch (e) {
      console.warn('hotkeys_list:', e);
    }
  }

  // ---- streams and lines ---------------------------------------------------------------

  function setStream(stream, st, message) {
    state.streams[stream] = { state: st, message: message === undefined ? null : message };
    if (st === 'live') {
      if (state.liveSince[stream] === undefined) state.liveSince[stream] = d.now();
      state.lastError = '';
      if (state.phase === 'starting') state.phase = 'live';
    } else if (state.liveSince[stream] !== undefined) {
      if (state.active.engine === 'online') state.paidMs += d.now() - state.liveSince[stream];
      delete state.liveSince[stream];
    }
    drawStream(stream);
    drawStart();
    drawFigures();
    bridge.sendStatus(streamStatus(stream, st, message));
  }

  function appendLog(stream, line) {
    const log = $('vl-log');
    if (!log) return;
    const row = doc.createElement('div');
    row.className = 'log-row';
    const head = doc.createElement('div');
    head.className = 'log-h';
    const pill = doc.createElement('span');
    pill.className = stream === 'me' ? 'pill log-me' : 'pill log-them';
    pill.textContent = t(stream === 'me' ? 'vl.log.me' : 'vl.log.them');
    const time = doc.createElement('span');
    time.className = 'log-t';
    time.textContent = logTime(d.date());
    head.append(pill, time);
    const src = doc.createElement('div');
    src.className = 'log-src';
    src.textContent = String(line.source || '').trim();
    const tr = doc.createElement('div');
    tr.className = 'log-tr';
    tr.textContent = String(line.translated || '').trim();
    row.append(head, src, tr);
    log.append(row);
    state.logRows++;
    while (log.children.length > MAX_LOG_ROWS) log.firstElementChild.remove();
    log.hidden = false;
    if ($('vl-log-empty')) $('vl-log-empty').hidden = true;
    if (core.current === 'log' && row.scrollIntoView) row.scrollIntoView({ block: 'end' });
  }

  async function storeLine(stream, line, clip) {
    const rec = sentenceRecord({
      sessionId: state.active.db,
      stream,
      line,
      clip,
      saveAudio: state.active.saveAudio,
      source: state.active.source,
      pcm: state.pcm,
    }, d.wavBytes);
    if (!rec) return;
    try {
      await bridge.sentenceAdd(rec);
    } catch (e) {
      notify(e);
    }
  }

  function onLine(stream, line) {
    bridge.sendSubtitle(line);
    if (!line.final) return;
    appendLog(stream, line);
    if (state.active.engine === 'online') {
      if (line.sourceStartedAt !== undefined && line.translatedStartedAt !== undefined) {
        pushLag(state.lags, line.translatedStartedAt - line.sourceStartedAt);
        drawFigures();
      }
      storeLine(stream, line, null);
    }
  }

  function onUtteranceDone(stream, delayMs, clip) {
    const seg = state.segmenters[stream];
    const line = seg ? seg.finalize() : null;
    pushLag(state.lags, delayMs);
    drawFigures();
    if (line) storeLine(stream, line, clip);
  }

  // ---- start and stop ------------------------------------------------------------------

  const wanted = (run) => run === state.run && (state.phase === 'starting' || state.phase === 'live');

  function startTicker() {
    stopTicker();
    ticker = d.every(drawFigures, 1000);
  }

  function stopTicker() {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }

  async function startStream(run, stream) {
    const { from, to } = STREAMS[stream];
    const { engine, source } = state.active;
    if (engine === 'offline') {
      setStream(stream, 'connecting', t('vl.offline.loading'));
      await bridge.offlineEnsure(true);
      if (!wanted(run)) {
        bridge.offlineRelease();
        return;
      }
    }
    let track;
    if (stream === 'them') {
      if (source === 'player') {
        const p = await bridge.playerState();
        if (!wanted(run)) return;
        if (!p || !p.open) throw new Error(t('vl.err.noPlayer'));
        const pcm = await d.createPlayerPcm();
        if (!wanted(run)) {
          pcm.stop();
          return;
        }
        state.pcm = pcm;
        track = pcm.track;
      } else {
        track = await d.getSystemAudioTrack(bridge, engine === 'online');
      }
    } else {
      try {
        track = await d.getMicTrack(micChoice || undefined);
      } catch (e) {
        throw new Error(e && e.message === 'vl.err.mic' ? t('vl.err.mic', { msg: e.msg }) : failureText(e));
      }
    }
    // The stop sequence may have stopped capture before this start got it running.
    const abandon = () => {
      track.stop();
      if (state.phase === 'idle' || state.phase === 'stopping') {
        bridge.stopStream().catch((e) => console.warn('vl_stop:', e));
      }
    };
    if (!wanted(run)) {
      abandon();
      return;
    }
    const seg = new d.Segmenter(stream, (line) => onLine(stream, line), engine === 'online');
    state.segmenters[stream] = seg;
    const handlers = {
      onSourceDelta: (text) => seg.addSource(text),
      onTranslatedDelta: (text) => seg.addTranslated(text),
      onState: (st, message) => {
        if (st === 'idle' || st === 'closing') seg.finalize();
        setStream(stream, st, message);
      },
      onUtteranceDone: (delayMs, clip) => onUtteranceDone(stream, delayMs, clip),
    };
    let session;
    try {
      if (engine === 'offline') {
        const Offline = await d.loadOffline();
        if (!wanted(run)) {
          abandon();
          return;
        }
        session = new Offline(bridge, stream, from, to, chosenAddress(), track, handlers);
      } else {
        session = new d.TranslationSession(bridge, stream, to, track, handlers);
      }
      state.sessions.set(stream, session);
      await session.start();
    } catch (e) {
      try {
        track.stop();
      } catch {
        // already ended
      }
      if (session && state.sessions.get(stream) === session) state.sessions.delete(stream);
      throw e;
    }
  }

  async function start() {
    const streams = STREAM_ORDER.filter((s) => checked(`vl-${s}`));
    if (!streams.length) {
      core.toast(t('vl.log.noStream'));
      return;
    }
    state.phase = 'starting';
    state.lastError = '';
    state.lags = [];
    state.elapsedMs = 0;
    state.paidMs = 0;
    state.startedAt = d.now();
    const engine = chosenEngine();
    const source = chosenSource();
    const practice = source === 'player' && streams.includes('them');
    state.active = { engine, source, db: null, saveAudio: practice && engine === 'offline', practice };
    drawAll();
    startTicker();

    const run = ++state.run;
    const failures = [];
    let ready = true;
    try {
      await bridge.overlay({ visible: true });
      // A stop during any wait of the start has already run its whole sequence: open nothing.
      if (!wanted(run)) return;
      if (practice || checked('vl-save')) {
        let url = null;
        let title = null;
        if (practice) {
          const info = await bridge.playerInfo().catch(() => null);
          if (!wanted(run)) return;
          url = (info && info.url) || null;
          title = (info && info.title) || null;
        }
        const id = await bridge.sessionStart({
          kind: practice ? 'practice' : 'call', sourceKind: source, sourceUrl: url, title, engine,
        });
        // A stop meanwhile already ran its end-of-session step: close this one too.
        if (!wanted(run)) {
          bridge.sessionEnd(id).catch(notify);
          return;
        }
        state.active.db = id;
      }
    } catch (e) {
      failures.push(failureText(e));
      ready = false;
    }
    if (ready) {
      for (const s of streams) {
        if (!wanted(run)) break;
        try {
          await startStream(run, s);
        } catch (e) {
          const text = failureText(e);
          failures.push(text);
          if (wanted(run)) setStream(s, 'error', text);
        }
      }
    }
    if (wanted(run) && state.sessions.size === 0) {
      await stop();
      state.lastError = failures[0] || '';
      drawStart();
    }
  }

  async function stop() {
    state.phase = 'stopping';
    if (state.startedAt !== null) state.elapsedMs += d.now() - state.startedAt;
    state.startedAt = null;
    stopTicker();
    drawAll();
    try {
      await bridge.stopStream();
    } catch (e) {
      console.warn('vl_stop:', e);
    }
    const sessions = [...state.sessions.values()];
    state.sessions.clear();
    await Promise.all(sessions.map((s) => Promise.resolve().then(() => s.stop()).catch((e) => console.warn('session stop:', e))));
    if (state.pcm) {
      try {
        state.pcm.stop();
      } catch (e) {
        console.warn('player source stop:', e);
      }
      state.pcm = null;
    }
    if (state.active.db !== null) {
      const id = state.active.db;
      state.active.db = null;
      try {
        await bridge.sessionEnd(id);
      } catch (e) {
        notify(e);
      }
    }
    for (const s of STREAM_ORDER) if (state.streams[s].state !== 'idle') setStream(s, 'idle');
    state.phase = 'idle';
    drawAll();
    loadStats().then(drawPractice);
  }

  async function toggle() {
    if (buttonDisabled()) {
      core.toast(reason() || t('vl.hero.not_ready'));
      return;
    }
    try {
      if (state.phase === 'idle') await start();
      else if (state.phase !== 'stopping') await stop();
    } catch (e) {
      console.error('toggle:', e);
      notify(e);
    }
  }

  // ---- panels --------------------------------------------------------------------------

  async function overlayCall(o) {
    try {
      await bridge.overlay(o);
    } catch (e) {
      notify(e);
    }
  }

  function lookFromControls() {
    return {
      fontSize: Number($('vl-ov-size').value),
      maxLines: Number($('vl-ov-lines').value),
      showSource: !!$('vl-ov-src').checked,
    };
  }

  function onLook() {
    const look = lookFromControls();
    drawLook(look);
    bridge.settingSet('overlay', look);
  }

  async function fillMics() {
    const sel = $('vl-mic');
    if (!sel) return;
    let mics = [];
    try {
      mics = await d.listMics();
    } catch (e) {
      console.warn('microphones:', e);
    }
    const prev = micChoice;
    sel.textContent = '';
    if (!mics.length) {
      const o = doc.createElement('option');
      o.value = '';
      o.dataset.none = '1';
      o.textContent = t('vl.st.mic_none');
      sel.append(o);
    }
    mics.forEach((m, i) => {
      const o = doc.createElement('option');
      o.value = m.deviceId || '';
      o.textContent = m.label || t('vl.st.mic_n', { n: i + 1 });
      sel.append(o);
    });
    const options = [...sel.querySelectorAll('option')];
    const keep = options.find((o) => o.value === prev) || options[0];
    for (const o of options) o.selected = o === keep;
    micChoice = keep ? keep.value : '';
    sel.hidden = !checked('vl-me');
  }

  function onPlayerInfo(info) {
    if (info === null || info === undefined) {
      loadPlayer().then(drawPlayer);
      return;
    }
    state.player = { open: true, info };
    drawPlayer();
    if (state.active.practice && state.phase === 'live' && state.active.db !== null) {
      bridge.sessionTitle(state.active.db, info.title || info.url, info.url);
    }
  }

  // ---- start-up ------------------------------------------------------------------------

  function wire() {
    const on = (id, ev, fn) => {
      const el = $(id);
      if (el) el.addEventListener(ev, fn);
    };
    on('vl-go', 'click', () => toggle());
    for (const r of radios('vl-src')) {
      r.addEventListener('change', () => {
        bridge.settingSet('source', chosenSource());
        state.lastError = '';
        drawAll();
      });
    }
    for (const r of radios('vl-eng')) {
      r.addEventListener('change', () => {
        bridge.settingSet('engine', chosenEngine());
        state.lastError = '';
        drawAll();
      });
    }
    for (const b of addressButtons()) {
      b.addEventListener('click', () => {
        markAddress(readAddress(b.dataset.value));
        bridge.settingSet('address', chosenAddress());
      });
    }
    on('vl-save', 'change', () => bridge.settingSet('saveHistory', checked('vl-save')));
    on('vl-me', 'change', () => {
      if (checked('vl-me')) fillMics();
      else if ($('vl-mic')) $('vl-mic').hidden = true;
    });
    on('vl-mic', 'change', () => { micChoice = $('vl-mic').value; });
    on('vl-ai-open', 'click', () => {
      bridge.aiOpen(chosenEngine() === 'online' ? 'openai' : 'local').catch(notify);
    });
    on('vl-ai-re', 'click', async () => {
      await Promise.all([loadAi(), loadStatus()]);
      drawAll();
    });
    on('vl-ov-show', 'click', () => overlayCall({ visible: !state.overlay.visible, locked: true }));
    on('vl-ov-move', 'click', () => overlayCall({ visible: true, locked: !state.overlay.locked }));
    on('vl-ov-clear', 'click', () => bridge.clearOverlay());
    on('vl-ov-size', 'input', onLook);
    on('vl-ov-lines', 'input', onLook);
    on('vl-ov-src', 'change', onLook);
    on('vl-pl-open', 'click', async () => {
      try {
        await bridge.openPlayer();
      } catch (e) {
        notify(e);
      }
      await loadPlayer();
      drawPlayer();
    });
    on('vl-pr-open', 'click', () => bridge.openPractice().catch(notify));
  }

  function subscribe() {
    bridge.onOfflineStatus((s) => {
      state.loadingLocal = !!s && s.state === 'starting';
      state.localOn = !!s && s.state === 'ready';
      drawReadiness();
      drawStart();
    });
    bridge.onOverlayState((o) => {
      if (!o) return;
      state.overlay = { visible: !!o.visible, locked: o.locked !== false };
      drawOverlay();
    });
    bridge.onPlayerPcm((block) => {
      if (state.pcm) state.pcm.push(block);
    });
    bridge.onPlayerInfo(onPlayerInfo);
    bridge.onHotkeyToggle(() => toggle());
    // A key stored in the key window counts at once.
    bridge.onAiChanged(async () => {
      await loadAi();
      drawAll();
    });
    core.listen('hotkeys-changed', (list) => {
      if (Array.isArray(list)) state.hotkeys = list;
      drawStart();
    }).catch((e) => console.warn('hotkeys-changed:', e));
    win.addEventListener('i18n-changed', () => {
      drawAll();
      const none = doc.querySelector('#vl-mic option[data-none]');
      if (none) none.textContent = t('vl.st.mic_none');
    });
    win.addEventListener('focus', async () => {
      if (state.phase !== 'idle') return;
      await Promise.all([loadAi(), loadStatus(), loadStats()]);
      drawAll();
    });
  }

  let started = null;
  function init() {
    if (!started) started = boot();
    return started;
  }

  async function boot() {
    try {
      await d.initI18n(bridge, false);
    } catch (e) {
      console.warn('translator texts:', e);
    }
    const setting = (key, fallback) => bridge.settingGet(key, fallback).catch((e) => {
      console.warn(`vl_setting_get ${key}:`, e);
      return fallback;
    });
    const [engine, address, source, saveHistory, look] = await Promise.all([
      setting('engine', null), setting('address', 'anh'), setting('source', 'system'),
      setting('saveHistory', true), setting('overlay', {}),
    ]);
    choose('vl-src', readSource(source));
    if ($('vl-them')) $('vl-them').checked = true;
    if ($('vl-save')) $('vl-save').checked = saveHistory !== false;
    markAddress(readAddress(address));
    drawLook(mergeOverlayLook(look));

    subscribe();
    wire();

    await Promise.all([loadAi(), loadStatus(), loadStats(), loadPlayer(), loadHotkeys()]);
    choose('vl-eng', initialEngine(engine, state.ai));
    drawAll();
    doc.documentElement.dataset.vlReady = '1';
  }

  return { state, init, start, stop, toggle, setStream, onLine, onUtteranceDone, drawAll, engineReady };
}

if (globalThis.window && window.core && window.bridge && document.getElementById('vl-go')) {
  const home = createHome({ core: window.core, bridge: window.bridge });
  // The page starts on the first settings notification of the page core.
  window.core.onSettings(() => {
    home.init().catch((e) => console.error('home:', e));
  });
}
