// Live translation end to end: a spoken clip from the test sound source goes through the real
// page path into a real WebRTC call with the fake realtime service; its deltas come back as
// log rows, overlay bubbles and stored sentences.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startRealtimeFake } from '../fakes/realtime.mjs';
import { repoRoot, sleep, startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
const fakes = [];
after(async () => {
  for (const r of runs) await r.kill();
  for (const f of fakes) await f.close();
});

const shots = process.env.VL_SHOTS_DIR || path.join(repoRoot, 'build-e2e-shots');
const KEY = 'sk-e2e-live-0123456789ABCD';

function storeKey(target) {
  try {
    execFileSync('secret-tool', ['store', `--label=${target}`, 'target', target], { input: KEY, timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}

// About 2.5 s of speech, made fresh for the run.
function speechClip(dir) {
  const file = path.join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'en', '-s', '185', '-w', file, 'Hello, this is a test of live translation.']);
  return file;
}

async function liveApp(t, fakeOptions = {}) {
  const devId = `live-${process.pid}-${runs.length}`;
  const target = `Zorvan AI:openai:dev-${devId}`;
  if (!storeKey(target)) {
    t.skip('no Secret Service on the session bus (scripts/test.sh starts one)');
    return null;
  }
  t.after(() => { try { execFileSync('secret-tool', ['clear', 'target', target]); } catch { /* gone */ } });
  const fake = await startRealtimeFake({ lifetimeMs: 120_000, ...fakeOptions });
  fakes.push(fake);
  const app = await startApp({
    env: { ZORVAN_AI_DEV_ID: devId, VL_FAKE_OPENAI: fake.secretUrl },
    chromiumFlags: [
      `--host-resolver-rules="MAP api.openai.com 127.0.0.1:${fake.callPort}"`,
      '--ignore-certificate-errors',
      '--allow-loopback-in-peer-connection',
    ],
  });
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate('document.documentElement.dataset.vlReady === "1"'), { what: 'the home screen' });
  await page.evaluate('window.core.go("home")');
  // No companion settings here, so no default engine: the user picks the online one.
  await page.evaluate('document.querySelector("#vl-eng input[value=online]").click()');
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").disabled'), { what: 'a start button to press' });
  return { app, page, fake };
}

const text = (page, id) => page.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

test('a spoken clip is translated live: log, overlay, store and a clean stop', async (t) => {
  const live = await liveApp(t);
  if (!live) return;
  const { app, page, fake } = live;
  const wav = speechClip(tempDir('velisto-live-'));
  await page.screenshot(path.join(shots, 'home-idle.png'));

  // The overlay first, so that its page is watched before the first subtitle.
  assert.equal((await page.invoke('vl_overlay', { visible: true })).ok, true);
  const ov = await app.page(/\/vl\/overlay\.html$/);
  await waitFor(() => ov.evaluate('!!document.getElementById("ov-lines")'), { what: 'the overlay page' });
  await ov.evaluate(`(() => {
    window.__shown = null;
    const box = document.getElementById('ov-lines');
    new MutationObserver(() => {
      if (window.__shown === null && /\\S/.test(box.textContent.replace('…', ''))) {
        const at = Date.now();
        requestAnimationFrame(() => { window.__shown = at; });
      }
    }).observe(box, { subtree: true, childList: true, characterData: true });
  })()`);

  // Timing probes: the first PCM block and the first delta as the page sees them.
  await page.evaluate(`(() => {
    window.__VL_TEST_AUDIO__ = ${JSON.stringify(wav)};
    window.__probe = { pcm: null, delta: null, deltaWall: null };
    const start = window.bridge.startStream;
    window.bridge.startStream = (source, rate, file, onSamples) => start(source, rate, file, (s) => {
      if (window.__probe.pcm === null) window.__probe.pcm = performance.now();
      onSamples(s);
    });
    const make = RTCPeerConnection.prototype.createDataChannel;
    RTCPeerConnection.prototype.createDataChannel = function (...args) {
      const ch = make.apply(this, args);
      ch.addEventListener('message', (e) => {
        if (window.__probe.delta === null && /transcript\\.delta/.test(e.data)) {
          window.__probe.delta = performance.now();
          window.__probe.deltaWall = Date.now();
        }
      });
      return ch;
    };
  })()`);

  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => page.evaluate('document.getElementById("vl-state-d").classList.contains("is-live")'),
    { timeout: 20000, what: 'the call to go live' });
  await waitFor(async () => (await page.evaluate('document.getElementById("vl-log").children.length')) > 0,
    { timeout: 20000, what: 'a finished line in the log' });
  await page.screenshot(path.join(shots, 'home-live.png'));
  await ov.screenshot(path.join(shots, 'overlay-live.png'));
  await page.evaluate('document.querySelector(".streams").scrollIntoView()');
  await page.screenshot(path.join(shots, 'home-live-streams.png'));
  await page.evaluate('document.querySelector(".main").scrollTop = 0');
  await page.evaluate('window.core.go("log")');
  await page.screenshot(path.join(shots, 'log-live.png'));
  await page.evaluate('window.core.go("home")');

  const call = fake.calls[0];
  assert.ok(call.voicedPackets > 20, `the fake heard voice (${call.voicedPackets} of ${call.packets} packets)`);
  assert.ok(call.packets > call.voicedPackets, 'and silence around it');
  const rows = await page.evaluate(`[...document.querySelectorAll('#vl-log .log-row')].map((r) =>
    ({ src: r.querySelector('.log-src').textContent, tr: r.querySelector('.log-tr').textContent }))`);
  assert.match(rows[0].src, /^hello|^\w+/);
  assert.match(rows.map((r) => r.tr).join(' '), /Đã nghe \d+ ms giọng nói/);
  const bubble = await ov.evaluate('document.getElementById("ov-lines").textContent');
  assert.match(bubble, /Đã nghe \d+ ms giọng nói/);

  // A service error marks the stream but keeps the call, here and on the overlay.
  fake.sendError('Quá tải, thử lại sau');
  await waitFor(() => page.evaluate('document.getElementById("vl-them-st").title === "Quá tải, thử lại sau"'),
    { what: 'the error on the stream' });
  await waitFor(async () => (await ov.evaluate('document.getElementById("ov-badges").textContent')).includes('Quá tải'),
    { what: 'the error badge on the overlay' });
  assert.equal(await page.evaluate('document.getElementById("vl-state-d").classList.contains("is-err")'), true);
  assert.equal(call.closed, false);
  await page.screenshot(path.join(shots, 'home-live-error.png'));

  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").classList.contains("is-stop")'),
    { timeout: 10000, what: 'idle' });
  assert.equal(await ov.evaluate('document.getElementById("ov-badges").textContent'), '', 'idle clears the badge');
  await waitFor(async () => (await text(page, 'vl-them-st')) === (await page.evaluate('window.core.t("vl.state.idle")')),
    { what: 'the stream to be idle' });
  assert.equal(await text(page, 'vl-state'), await page.evaluate('window.core.t("vl.hero.ready")'));
  assert.ok(call.received.some((m) => m.type === 'session.close'), 'the page asked the service to close');
  await page.screenshot(path.join(shots, 'home-stopped.png'));

  // What the program asked for the secret, and what the page posted.
  assert.equal(fake.secretRequests.length, 1);
  const secret = fake.secretRequests[0];
  assert.equal(secret.method, 'POST');
  assert.equal(secret.headers.authorization, `Bearer ${KEY}`);
  assert.equal(secret.headers['content-type'], 'application/json');
  assert.equal(secret.body, '{"session":{"model":"gpt-realtime-translate","audio":{"output":{"language":"vi"}}}}');
  const offer = fake.callRequests.find((r) => r.method === 'POST');
  assert.equal(offer.headers.host, 'api.openai.com');
  assert.equal(offer.headers.authorization, 'Bearer ek_fake_secret');
  assert.equal(offer.headers['content-type'], 'application/sdp');
  assert.match(offer.body, /m=audio .*\r\n/);
  assert.doesNotMatch(offer.body, /a=candidate:/, 'the offer goes out without waiting for candidates');

  // The finished lines are stored in the call's session.
  const db = app.file('velisto.db');
  const q = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim();
  await waitFor(() => q('SELECT ended_at FROM sessions').includes('"ended_at":'), { what: 'the session to end' });
  const sessions = JSON.parse(q('SELECT id, kind, source_kind, engine, ended_at FROM sessions'));
  assert.equal(sessions.length, 1);
  assert.deepEqual({ ...sessions[0], ended_at: sessions[0].ended_at > 0 },
    { id: sessions[0].id, kind: 'call', source_kind: 'system', engine: 'online', ended_at: true });
  const stored = JSON.parse(q('SELECT session_id, lang, text, translation, audio IS NOT NULL AS has_audio, audio_ms, media_time FROM sentences ORDER BY id') || '[]');
  assert.ok(stored.length >= 1);
  assert.equal(stored.length, await page.evaluate('document.getElementById("vl-log").children.length'),
    'every logged line is stored');
  for (const s of stored) {
    // Online lines carry no clip: audio is kept only for on-device practice lines.
    assert.deepEqual({ ...s, text: typeof s.text, translation: typeof s.translation },
      { session_id: sessions[0].id, lang: 'en', text: 'string', translation: 'string', has_audio: 0, audio_ms: 0, media_time: null });
  }
  assert.match(stored.map((s) => s.translation).join(' '), /Đã nghe \d+ ms giọng nói/);

  const probe = await page.evaluate('window.__probe');
  const shown = await ov.evaluate('window.__shown');
  const firstVoiced = call.firstVoicedAt;
  console.log(`[live] first PCM block → first delta in the page: ${(probe.delta - probe.pcm).toFixed(0)} ms`);
  console.log(`[live] first voiced packet at the fake → first delta in the page: ${probe.deltaWall - firstVoiced} ms`);
  console.log(`[live] first delta → overlay showing it: ${shown - probe.deltaWall} ms`);
  assert.ok(probe.pcm !== null && probe.delta !== null && shown !== null);
});

test('a refused call shows the retry text and waits longer each time', async (t) => {
  const live = await liveApp(t, { refuse: 401 });
  if (!live) return;
  const { page, fake } = live;
  const wav = speechClip(tempDir('velisto-live-'));
  await page.evaluate(`window.__VL_TEST_AUDIO__ = ${JSON.stringify(wav)}`);
  await page.evaluate('document.getElementById("vl-go").click()');
  const posts = () => fake.callRequests.filter((r) => r.method === 'POST');
  await waitFor(() => posts().length >= 4, { timeout: 25000, what: 'four attempts' });
  // Between attempts the line may show the next try; it settles on the refusal.
  const refused = /^OpenAI 401: \{"error":\{"message":"Invalid client secret/;
  const what = await waitFor(async () => {
    const now = await text(page, 'vl-what');
    return refused.test(now) && now;
  }, { timeout: 10000, what: 'the refusal on the home screen' }).catch(async () => text(page, 'vl-what'));
  assert.match(what, refused);
  const reason = what.slice(0, what.lastIndexOf('.', what.length - 10));
  assert.ok(reason.length <= 'OpenAI 401: '.length + 300, 'at most 300 characters of the body');
  assert.equal(await page.evaluate('document.getElementById("vl-them-st").classList.contains("is-bad")'), true);
  await page.screenshot(path.join(shots, 'home-retry.png'));

  const at = posts().map((r) => r.at);
  const gaps = at.slice(1).map((v, i) => v - at[i]);
  console.log(`[live] gaps between refused attempts: ${gaps.join(', ')} ms`);
  assert.ok(gaps[1] > gaps[0] + 500 && gaps[2] > gaps[1] + 1000, `the waits grow: ${gaps.join(', ')}`);
  assert.equal(fake.secretRequests.length, posts().length, 'one client secret per attempt');

  await page.evaluate('document.getElementById("vl-go").click()');
  await waitFor(() => page.evaluate('!document.getElementById("vl-go").classList.contains("is-stop")'), { what: 'idle' });
  const n = posts().length;
  await sleep(2500);
  assert.equal(posts().length, n, 'no attempt after stop');
  assert.equal(await text(page, 'vl-them-st'), await page.evaluate('window.core.t("vl.state.idle")'));
});
