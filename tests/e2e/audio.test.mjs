import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { startApp, tempDir, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

// A one-second 16 kHz mono 16-bit file of a 440 Hz tone.
function toneWav(file, rate = 16000, seconds = 1) {
  const n = rate * seconds;
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + 2 * i);
  fs.writeFileSync(file, b);
  return file;
}

// Plays the fed track through the tap and counts what comes out loud, until it stops coming.
const TAP_PATH = `
  async function tapCount(track) {
    const ctx = new AudioContext({ sampleRate: 16000 });
    await ctx.audioWorklet.addModule('/vl/pcm-worklet.js');
    const src = ctx.createMediaStreamSource(new MediaStream([track]));
    const tap = new AudioWorkletNode(ctx, 'pcm-tap');
    let loud = 0, blocks = 0;
    tap.port.onmessage = (e) => { blocks++; for (const v of e.data) if (Math.abs(v) > 0.05) loud++; };
    src.connect(tap);
    await ctx.resume();
    let seen = -1;
    for (let i = 0; i < 40 && (loud === 0 || loud !== seen); i++) {
      seen = loud;
      await new Promise((r) => setTimeout(r, 250));
    }
    await ctx.close();
    return { loud, blocks };
  }`;

test('a file stream in test mode reaches the page whole and plays through the fed track', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  await waitFor(() => page.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  const wav = toneWav(path.join(app.dataDir, 'tone.wav'));

  const r = await page.evaluate(`(async () => {
    ${TAP_PATH}
    const { getSystemAudioTrack } = await import('/vl/capture.js');
    let samples = 0, messages = 0;
    const counting = {
      startStream: (source, rate, filePath, onSamples) => window.bridge.startStream(source, rate, filePath,
        (s) => { samples += s.length; messages++; onSamples(s); }),
    };
    window.__VL_TEST_AUDIO__ = ${JSON.stringify(wav)};
    const track = await getSystemAudioTrack(counting, false);
    const fedState = track.readyState;
    const tapped = await tapCount(track);
    track.stop();
    await window.bridge.stopStream();
    return { samples, messages, fedState, ...tapped };
  })()`);
  assert.equal(r.samples, 16000, 'every sample of the file arrived');
  assert.equal(r.messages, 20);
  // Played in real time through both worklets. About 91 % of a 0.37-amplitude tone's samples
  // are above 0.05; what plays before the tap is connected goes unheard.
  assert.ok(r.loud > 11000 && r.loud <= 14800, `loud samples through the tap: ${JSON.stringify(r)}`);
  assert.match(app.log(), /velisto audio: da dung thu am/);

  const refused = await page.invoke('vl_start_stream', {
    source: 'system', rate: 16000, filePath: null, onPcm: '__CHANNEL__:1',
  });
  assert.deepEqual(refused, { ok: false, error: 'test: khong thu am thanh may that' });
  await app.quit();
});

function pulseAnswers() {
  try {
    execFileSync('pactl', ['info'], { stdio: 'ignore', timeout: 3000 });
    return true;
  } catch {
    return false;
  }
}

test('outside test mode a system stream delivers what plays into the default sink', {
  skip: pulseAnswers() ? false : 'no PulseAudio server answers',
}, async () => {
  const home = tempDir('velisto-home-');
  const app = await startApp({ env: { APP_DATA_DIR: '', HOME: home, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '' } });
  runs.push(app);
  app.dataDir = path.join(home, '.local', 'share', 'com.zorvan.velisto');
  const page = await app.page();
  await waitFor(() => page.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  const wav = path.join(home, 'tone48.wav');
  toneWav(wav, 48000, 1);

  await page.evaluate(`(async () => {
    window.__got = { samples: 0, loud: 0, firstLoudAt: 0 };
    await window.bridge.startStream('system', 24000, null, (s) => {
      window.__got.samples += s.length;
      for (const v of s) if (Math.abs(v) > 0.2) window.__got.loud++;
      if (window.__got.loud && !window.__got.firstLoudAt) window.__got.firstLoudAt = Date.now();
    });
    return true;
  })()`);
  // An idle null sink wakes its monitor only every couple of seconds: let it start delivering
  // before playing, so the figure below is the capture path and not the sink's timer.
  await waitFor(() => page.evaluate('window.__got.samples > 0'), { timeout: 5000, what: 'the first samples' });
  const playedAt = Date.now();
  await new Promise((resolve, reject) => {
    const p = spawn('paplay', ['--latency-msec=20', wav], { stdio: 'ignore' });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay exited ${code}`))));
  });
  // A 24 kHz tone of 1 s: about 24000 samples of it, a good part of them loud. Samples keep
  // arriving while the page counts, so wait for both figures rather than test one later.
  let last = null;
  await waitFor(async () => {
    last = await page.evaluate('window.__got');
    return last.loud > 10000 && last.samples >= 24000;
  }, { timeout: 5000, what: 'the played tone on the page' }).catch((e) => {
    throw new Error(`${e.message} (samples ${last?.samples}, loud ${last?.loud})`);
  });
  // Printed, not asserted: paplay's own start-up is inside the figure.
  console.log(`[audio] paplay started → first loud samples in the page: ${last.firstLoudAt - playedAt} ms`);
  const stop = await page.invoke('vl_stop');
  assert.equal(stop.ok, true);
  assert.match(app.log(), /velisto wasapi: bat dau thu \(48000Hz -> 24000Hz, 2ch, 32bit\)/);
  assert.match(app.log(), /velisto audio: da dung thu am/);
  await app.quit();
});
