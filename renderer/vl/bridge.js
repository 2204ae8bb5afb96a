// The translator pages' bridge to the program: one named method per command and event, and
// the conversions of binary data. Pages outside the program get no bridge at all.
(function () {
  'use strict';
  const host = window.__host__;

  // Missing, empty, zero or false values travel as null ("or null"), or as 0 ("or 0").
  const orNull = (v) => v || null;
  const orZero = (v) => v || 0;
  // Only a missing or null value becomes null: false and 0 are kept.
  const nullish = (v) => (v === undefined || v === null ? null : v);

  function pcm16ToFloat32(bytes) {
    const n = bytes.length >> 1;
    const out = new Float32Array(n);
    const view = new DataView(bytes.buffer, bytes.byteOffset, n * 2);
    for (let i = 0; i < n; i++) out[i] = view.getInt16(i * 2, true) / 32768;
    return out;
  }

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (Array.isArray(data)) return Uint8Array.from(data);
    return new Uint8Array(0);
  }

  function base64ToBytes(text) {
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  const bytesOrNull = (list) => (list === undefined || list === null ? null : Uint8Array.from(list));
  const byteList = (data) => (data ? Array.from(toBytes(data)) : null);

  if (!host) return;

  const invoke = (cmd, args) => host.invoke(cmd, args || {});
  const send = (cmd, args) => {
    invoke(cmd, args).catch((e) => console.warn(`${cmd} failed:`, e));
  };
  const on = (event, fn) =>
    host.listen(event, (payload) => fn(payload)).catch((e) => {
      console.warn(`listen ${event} failed:`, e);
    });
  const emit = (event, payload) =>
    host.emit(event, payload).catch((e) => {
      console.warn(`emit ${event} failed:`, e);
    });

  const bridge = {
    i18n: (lang) => invoke('i18n_get', { lang: orNull(lang) }),
    settings: () => invoke('settings_get'),
    onSettings: (fn) => on('settings-changed', fn),

    aiConfig: () => invoke('ai_config'),
    aiOpen: (provider) => invoke('ai_open', { provider: orNull(provider) }),
    aiKeysInfo: () => invoke('ai_keys_info'),
    onAiChanged: (fn) => on('ai-changed', fn),

    createToken: (language) => invoke('vl_create_token', { language }),
    offlineEnsure: (live) => invoke('vl_local_ensure', { live: !!live }),
    offlineRelease: () => send('vl_local_release'),
    onOfflineStatus: (fn) => on('vl-offline-status', fn),

    startStream(source, rate, filePath, onSamples) {
      const channel = new host.Channel({ binary: true });
      channel.onmessage = (msg) => onSamples(pcm16ToFloat32(toBytes(msg)));
      return invoke('vl_start_stream', { source, rate, filePath: orNull(filePath), onPcm: channel });
    },
    stopStream: () => invoke('vl_stop'),
    status: () => invoke('vl_status'),

    settingGet: (key, fallback) => invoke('vl_setting_get', { key, fallback }),
    settingSet: (key, value) => send('vl_setting_set', { key, value }),
    onSetting: (fn) => on('vl-setting', fn),

    sessionStart: (s) => invoke('vl_session_start', {
      kind: s.kind,
      sourceKind: s.sourceKind,
      sourceUrl: orNull(s.sourceUrl),
      title: orNull(s.title),
      engine: s.engine,
    }),
    sessionEnd: (id) => invoke('vl_session_end', { id }),
    sessionTitle: (id, title, url) => send('vl_session_title', { id, title, url: orNull(url) }),
    sessionsList: () => invoke('vl_sessions_list'),
    sessionDelete: (id) => invoke('vl_session_delete', { id }),

    sentenceAdd: (s) => invoke('vl_sentence_add', {
      sessionId: s.sessionId,
      lang: s.lang,
      text: s.text,
      translation: s.translation,
      audio: byteList(s.audio),
      audioMs: orZero(s.audioMs),
      mediaTime: nullish(s.mediaTime),
    }),
    sentencesList: (query) => invoke('vl_sentences_list', { query }),
    sentenceAudio: async (id) => bytesOrNull(await invoke('vl_sentence_audio', { id })),
    sentenceStar: (id, starred) => invoke('vl_sentence_star', { id, starred }),
    attemptAdd: (a) => invoke('vl_attempt_add', a),
    stats: () => invoke('vl_stats'),
    onSentenceAdded: (fn) => on('vl-sentence-added', fn),

    toolsStatus: async () => (await invoke('vl_status')).tools,
    pickMediaFile: () => invoke('vl_pick_media'),
    pickSubtitleFile: () => invoke('vl_pick_subtitle'),
    mediaPrepare: (r) => invoke('vl_media_prepare', {
      sourceKind: r.sourceKind,
      source: r.source,
      subtitlePath: orNull(r.subtitlePath),
      lang: r.lang,
    }),
    mediaCancel: (id) => send('vl_media_cancel', { id }),
    onMediaProgress: (fn) => on('vl-media-progress', fn),
    mediaList: () => invoke('vl_media_list'),
    mediaDelete: (id) => invoke('vl_media_delete', { id }),
    mediaSegmentsList: (mediaId) => invoke('vl_media_segments', { mediaId }),
    mediaSegmentAudio: async (id) => bytesOrNull(await invoke('vl_media_segment_audio', { id })),
    mediaSegmentTranslation: (id, translation) => invoke('vl_media_translation', { id, translation }),
    mediaAttemptAdd: (a) => invoke('vl_media_attempt', a),
    mediaDueList: () => invoke('vl_media_due'),

    openPractice: () => invoke('vl_open_window', { which: 'practice' }),
    openPlayer: (url) =>
      url ? invoke('vl_player_navigate', { input: url }) : invoke('vl_open_window', { which: 'player' }),
    playerInfo: async () => (await invoke('vl_player_info')).info,
    playerState: () => invoke('vl_player_info'),
    onPlayerInfo: (fn) => on('vl-player-info', fn),
    onPlayerPcm: (fn) => on('vl-player-pcm', (p) => {
      if (!p || p.b === undefined || p.b === null) return;
      fn({ samples: pcm16ToFloat32(base64ToBytes(p.b)), mediaTime: nullish(p.mediaTime) });
    }),
    playerControl: (cmd) => send('vl_player_control', { cmd }),
    playerNavigate: (input) =>
      send('vl_player_navigate', { input: input === undefined || input === null ? '' : String(input) }),
    playerNav: (action) => send('vl_player_nav', { action }),
    playerOpenFile: () => send('vl_player_open_file'),

    overlay: (o) => invoke('vl_overlay', { visible: nullish(o && o.visible), locked: nullish(o && o.locked) }),
    onOverlayState: (fn) => on('vl-overlay-state', fn),
    sendSubtitle: (line) => emit('vl-subtitle', line),
    onSubtitle: (fn) => on('vl-subtitle', fn),
    sendStatus: (s) => emit('vl-status', s),
    onStatus: (fn) => on('vl-status', fn),
    clearOverlay: () => emit('vl-overlay-clear'),
    onOverlayClear: (fn) => on('vl-overlay-clear', fn),
    dragWindow: () => {
      host.window.startDragging().catch(() => {});
    },
    onHotkeyToggle: (fn) => on('vl-hotkey-toggle', fn),
  };

  window.bridge = bridge;
})();
