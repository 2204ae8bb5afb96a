// CPU of the player's page-audio pull while a page plays, next to the system-sound capture
// thread's figure for the same length of sound, in the same run. Needs a display and, for the
// capture figure, a sound server (scripts/bench.sh starts both).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { sleep, startApp, tempDir, waitFor } from '../tests/e2e/harness.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS || 10);
const work = tempDir('velisto-bench-feed-');
// Sound only, so that the main thread's figure is not the painting of video frames.
const film = path.join(work, 'tone.mp3');
const wav = path.join(work, 'tone.wav');
execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS * 3}`,
  '-ac', '2', '-ar', '48000', wav]);
execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libmp3lame', film]);

// CPU time (ns, from the scheduler) of each thread of the program, by name.
function threadTimes(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'latin1').trim();
      const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'latin1').split(' ')[0]);
      const key = Number(tid) === pid ? 'main thread' : name;
      out.set(key, (out.get(key) || 0) + ns);
    } catch { /* ended */ }
  }
  return out;
}

async function measure(pid, names) {
  const a = threadTimes(pid);
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const b = threadTimes(pid);
  const secs = (Date.now() - t0) / 1000;
  return Object.fromEntries(names.map((n) => [n, (((b.get(n) || 0) - (a.get(n) || 0)) / 1e9 / secs) * 100]));
}

const pct = (v) => `${v.toFixed(3)} %`;
// Not in test mode: the capture baseline needs the real system sound. A private data folder.
const home = tempDir('velisto-bench-home-');
const app = await startApp({ env: { APP_DATA_DIR: '', HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config') } });
try {
  const main = await app.page();
  const pid = app.proc.pid;
  const idle = await measure(pid, ['main thread']);
  await main.invoke('vl_player_navigate', { input: film });
  await waitFor(async () => (await main.invoke('vl_player_info')).value.info?.hooked === true, { what: 'the page sound' });
  await main.evaluate(`window.__n = 0; window.__host__.listen('vl-player-pcm', () => { window.__n++; })`);
  const pull = await measure(pid, ['vl-player-pull', 'main thread']);
  const events = await main.evaluate('window.__n');
  console.log(`player feed (${SECONDS} s of a playing page, ${events} PCM events): pull thread ${pct(pull['vl-player-pull'])}, ` +
    `main thread ${pct(pull['main thread'])} (idle ${pct(idle['main thread'])})`);
  await main.invoke('vl_player_control', { cmd: { action: 'pause' } });

  let sink = null;
  try { sink = execFileSync('pactl', ['get-default-sink'], { encoding: 'utf8' }).trim(); } catch { /* none */ }
  if (!sink) {
    console.log('system capture: no sound server, no baseline');
  } else {
    const started = await main.evaluate(`window.bridge.startStream('system', 24000, null, () => {}).then(() => true, (e) => String(e))`);
    if (started !== true) {
      console.log(`system capture: could not start (${started})`);
    } else {
      const player = spawn('paplay', [wav], { stdio: 'ignore' });
      const cap = await measure(pid, ['vl-wasapi-loopb', 'main thread']);
      player.kill();
      await main.invoke('vl_stop');
      console.log(`system capture (${SECONDS} s of sound): capture thread ${pct(cap['vl-wasapi-loopb'])}, main thread ${pct(cap['main thread'])}`);
    }
  }
} finally {
  await app.kill();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(home, { recursive: true, force: true });
}
