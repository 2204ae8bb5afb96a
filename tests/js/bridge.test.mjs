import assert from 'node:assert/strict';
import { mock, test } from 'node:test';

import { fakeHost, makeWindow, settle } from './support/page.mjs';

const allCommands = new Proxy({}, { get: (_, cmd) => () => ({ cmd, tools: { missing: [] }, info: { url: 'u' } }) });

function bridgeWith(handlers = allCommands) {
  const host = fakeHost(handlers);
  const w = makeWindow({ host }).load('vl/bridge.js');
  return { host, bridge: w.bridge };
}

test('every method sends its command with the arguments shaped as the program reads them', async () => {
  const { host, bridge } = bridgeWith();
  const cases = [
    [(b) => b.i18n('en'), 'i18n_get', { lang: 'en' }],
    [(b) => b.i18n(), 'i18n_get', { lang: null }],
    [(b) => b.i18n(''), 'i18n_get', { lang: null }],
    [(b) => b.settings(), 'settings_get', {}],
    [(b) => b.aiConfig(), 'ai_config', {}],
    [(b) => b.aiOpen(), 'ai_open', { provider: null }],
    [(b) => b.aiOpen('openai'), 'ai_open', { provider: 'openai' }],
    [(b) => b.createToken('vi'), 'vl_create_token', { language: 'vi' }],
    [(b) => b.offlineEnsure(1), 'vl_local_ensure', { live: true }],
    [(b) => b.offlineEnsure(), 'vl_local_ensure', { live: false }],
    [(b) => b.offlineRelease(), 'vl_local_release', {}],
    [(b) => b.stopStream(), 'vl_stop', {}],
    [(b) => b.status(), 'vl_status', {}],
    [(b) => b.settingGet('engine', null), 'vl_setting_get', { key: 'engine', fallback: null }],
    [(b) => b.settingSet('address', 'chị'), 'vl_setting_set', { key: 'address', value: 'chị' }],
    [(b) => b.sessionStart({ kind: 'call', sourceKind: 'system', sourceUrl: '', engine: 'online' }),
      'vl_session_start', { kind: 'call', sourceKind: 'system', sourceUrl: null, title: null, engine: 'online' }],
    [(b) => b.sessionStart({ kind: 'practice', sourceKind: 'player', sourceUrl: 'https://x', title: 'T', engine: 'offline' }),
      'vl_session_start', { kind: 'practice', sourceKind: 'player', sourceUrl: 'https://x', title: 'T', engine: 'offline' }],
    [(b) => b.sessionEnd(4), 'vl_session_end', { id: 4 }],
    [(b) => b.sessionTitle(4, 'T'), 'vl_session_title', { id: 4, title: 'T', url: null }],
    [(b) => b.sessionsList(), 'vl_sessions_list', {}],
    [(b) => b.sessionDelete(4), 'vl_session_delete', { id: 4 }],
    [(b) => b.sentenceAdd({ sessionId: 1, lang: 'en', text: 'a', translation: 'b' }),
      'vl_sentence_add', { sessionId: 1, lang: 'en', text: 'a', translation: 'b', audio: null, audioMs: 0, mediaTime: null }],
    [(b) => b.sentenceAdd({ sessionId: 1, lang: 'en', text: 'a', translation: 'b', audio: new Uint8Array([1, 255]), audioMs: 1500, mediaTime: 0 }),
      'vl_sentence_add', { sessionId: 1, lang: 'en', text: 'a', translation: 'b', audio: [1, 255], audioMs: 1500, mediaTime: 0 }],
    [(b) => b.sentencesList({ starred: true }), 'vl_sentences_list', { query: { starred: true } }],
    [(b) => b.sentenceStar(3, false), 'vl_sentence_star', { id: 3, starred: false }],
    [(b) => b.attemptAdd({ kind: 'write', score: 0.5 }), 'vl_attempt_add', { kind: 'write', score: 0.5 }],
    [(b) => b.stats(), 'vl_stats', {}],
    [(b) => b.pickMediaFile(), 'vl_pick_media', {}],
    [(b) => b.pickSubtitleFile(), 'vl_pick_subtitle', {}],
    [(b) => b.mediaPrepare({ sourceKind: 'file', source: '/a.mp4', lang: 'en' }),
      'vl_media_prepare', { sourceKind: 'file', source: '/a.mp4', subtitlePath: null, lang: 'en' }],
    [(b) => b.mediaCancel(7), 'vl_media_cancel', { id: 7 }],
    [(b) => b.mediaList(), 'vl_media_list', {}],
    [(b) => b.mediaDelete(7), 'vl_media_delete', { id: 7 }],
    [(b) => b.mediaSegmentsList(7), 'vl_media_segments', { mediaId: 7 }],
    [(b) => b.mediaSegmentTranslation(2, 'x'), 'vl_media_translation', { id: 2, translation: 'x' }],
    [(b) => b.mediaAttemptAdd({ segmentId: 2 }), 'vl_media_attempt', { segmentId: 2 }],
    [(b) => b.mediaDueList(), 'vl_media_due', {}],
    [(b) => b.openPractice(), 'vl_open_window', { which: 'practice' }],
    [(b) => b.openPlayer(), 'vl_open_window', { which: 'player' }],
    [(b) => b.openPlayer('https://v'), 'vl_player_navigate', { input: 'https://v' }],
    [(b) => b.playerState(), 'vl_player_info', {}],
    [(b) => b.playerControl('pause'), 'vl_player_control', { cmd: 'pause' }],
    [(b) => b.playerNavigate(), 'vl_player_navigate', { input: '' }],
    [(b) => b.playerNavigate(12), 'vl_player_navigate', { input: '12' }],
    [(b) => b.playerNav('back'), 'vl_player_nav', { action: 'back' }],
    [(b) => b.playerOpenFile(), 'vl_player_open_file', {}],
    [(b) => b.overlay({ visible: false }), 'vl_overlay', { visible: false, locked: null }],
    [(b) => b.overlay({ locked: true, visible: null }), 'vl_overlay', { visible: null, locked: true }],
  ];
  for (const [call, cmd, args] of cases) {
    host.calls.length = 0;
    await call(bridge);
    await settle(1);
    assert.equal(host.calls.length, 1, cmd);
    assert.equal(host.calls[0].cmd, cmd);
    assert.deepEqual(host.calls[0].args, args, `${cmd} ${JSON.stringify(args)}`);
  }
});

test('answers that are unwrapped or turned into bytes', async () => {
  const { bridge } = bridgeWith({
    vl_status: () => ({ capture: {}, tools: { missing: ['ffmpeg'] } }),
    vl_player_info: () => ({ open: true, info: { url: 'https://v', title: 'V' } }),
    vl_sentence_audio: ({ id }) => (id === 1 ? [82, 73, 70, 70] : null),
    vl_media_segment_audio: () => [0, 255],
  });
  assert.deepEqual(await bridge.toolsStatus(), { missing: ['ffmpeg'] });
  assert.deepEqual(await bridge.playerInfo(), { url: 'https://v', title: 'V' });
  const audio = await bridge.sentenceAudio(1);
  assert.equal(audio.constructor.name, 'Uint8Array');
  assert.deepEqual([...audio], [82, 73, 70, 70]);
  assert.equal(await bridge.sentenceAudio(2), null);
  assert.deepEqual([...(await bridge.mediaSegmentAudio(3))], [0, 255]);
});

test('awaited methods pass the error text on; sent ones and events only warn', async () => {
  const host = fakeHost({});
  host.listen = () => Promise.reject('listen refused');
  host.emit = () => Promise.reject('emit refused');
  const w = makeWindow({ host }).load('vl/bridge.js');
  await assert.rejects(w.bridge.stats(), (e) => e === 'Command vl_stats not found');
  const warn = mock.method(console, 'warn', () => {});
  assert.equal(w.bridge.settingSet('k', 1), undefined);
  w.bridge.mediaCancel(1);
  await w.bridge.onSubtitle(() => {});
  await w.bridge.sendStatus({ stream: 'them' });
  await w.bridge.clearOverlay();
  await settle();
  const texts = warn.mock.calls.map((c) => c.arguments[0]);
  warn.mock.restore();
  assert.ok(texts.some((t) => t.includes('vl_setting_set')));
  assert.ok(texts.some((t) => t.includes('vl_media_cancel')));
  assert.ok(texts.some((t) => t.includes('vl-subtitle')));
  assert.ok(texts.some((t) => t.includes('vl-status')));
  assert.ok(texts.some((t) => t.includes('vl-overlay-clear')));
});

test('events reach the handler with the payload alone; page events are emitted', async () => {
  const { host, bridge } = bridgeWith();
  const got = [];
  await bridge.onOverlayState((...a) => got.push(a));
  host.fire('vl-overlay-state', { visible: true, locked: false });
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [[{ visible: true, locked: false }]]);
  await bridge.sendSubtitle({ id: 1, text: 'hi' });
  await bridge.clearOverlay();
  assert.deepEqual(host.calls.filter((c) => c.emit).map((c) => [c.emit, c.payload]),
    [['vl-subtitle', { id: 1, text: 'hi' }], ['vl-overlay-clear', undefined]]);
  bridge.dragWindow();
  assert.ok(host.calls.some((c) => c.drag));
});

test('a stream delivers 16-bit little-endian PCM as float samples', async () => {
  const { host, bridge } = bridgeWith({ vl_start_stream: () => null });
  const chunks = [];
  await bridge.startStream('system', 16000, '', (s) => chunks.push(s));
  const call = host.commands('vl_start_stream')[0];
  assert.deepEqual(call.args, { source: 'system', rate: 16000, filePath: null, onPcm: '__CHANNEL__:1' });
  const ch = host.channels[0];
  // 0, 32767, -32768, -1 and a trailing odd byte that is dropped.
  ch.onmessage([0x00, 0x00, 0xff, 0x7f, 0x00, 0x80, 0xff, 0xff, 0x12]);
  ch.onmessage(new Uint8Array([0x00, 0x40]).buffer);
  ch.onmessage([]);
  assert.equal(chunks[0].constructor.name, 'Float32Array');
  assert.deepEqual([...chunks[0]], [0, 32767 / 32768, -1, -1 / 32768].map(Math.fround));
  assert.deepEqual([...chunks[1]], [0.5]);
  assert.equal(chunks[2].length, 0);
});

test('player PCM arrives as base64 with its media time; a payload without bytes is dropped', async () => {
  const { host, bridge } = bridgeWith();
  const got = [];
  await bridge.onPlayerPcm((p) => got.push(p));
  const b = Buffer.from([0x00, 0xc0, 0x00, 0x40]).toString('base64');
  host.fire('vl-player-pcm', { b, mediaTime: 0 });
  host.fire('vl-player-pcm', { b });
  host.fire('vl-player-pcm', null);
  host.fire('vl-player-pcm', { mediaTime: 3 });
  assert.equal(got.length, 2);
  assert.deepEqual([...got[0].samples], [-0.5, 0.5]);
  assert.equal(got[0].mediaTime, 0);
  assert.equal(got[1].mediaTime, null);
});

test('a page outside the program gets no bridge', () => {
  const w = makeWindow().load('vl/bridge.js');
  assert.equal(w.bridge, undefined);
});
