// The whole program's CPU while it captures system sound at 24 kHz for a page (every process
// of its tree, from /proc), next to parec reading the same monitor in 10 ms fragments, in
// alternating runs while a tone plays; then the time from starting a sound to its first loud
// samples, in the page and at parec's output. Needs X and a PulseAudio server with a default
// sink (scripts/bench.sh starts both). Run: node bench/capture_cost.mjs
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startApp, tempDir, waitFor, sleep } from '../tests/e2e/harness.mjs';

const ticks = 100;  // clock ticks per second of /proc/*/stat on Linux
const ROUNDS = 5;
const WINDOW_MS = 4000;

function toneWav(file, seconds, rate = 48000) {
  const n = rate * seconds;
  const b = Buffer.alloc(44 + 4 * n);
  b.write('RIFF', 0); b.writeUInt32LE(36 + 4 * n, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(2, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 4, 28); b.writeUInt16LE(4, 32);
  b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(4 * n, 40);
  for (let i = 0; i < n; i++) {
    const v = Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / rate));
    b.writeInt16LE(v, 44 + 4 * i); b.writeInt16LE(v, 46 + 4 * i);
  }
  fs.writeFileSync(file, b);
  return file;
}

function statOf(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

// CPU seconds of a process and all its descendants.
function treeCpu(root) {
  const all = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = statOf(name);
    if (s) all.set(Number(name), s);
  }
  let sum = 0;
  const want = [root];
  while (want.length) {
    const pid = want.pop();
    const s = all.get(pid);
    if (!s) continue;
    sum += s.cpu;
    for (const [p, t] of all) if (t.ppid === pid) want.push(p);
  }
  return sum / ticks;
}

// % of one core over `ms`, for the tree; the root process's own share is kept in `ownShare`.
const ownShare = [];
async function cpuOver(pid, ms) {
  const c0 = treeCpu(pid), o0 = statOf(pid)?.cpu ?? 0;
  const t0 = Date.now();
  await sleep(ms);
  const s = (Date.now() - t0) / 1000;
  ownShare.push((((statOf(pid)?.cpu ?? 0) - o0) / ticks) * 100 / s);
  return (100 * (treeCpu(pid) - c0)) / s;
}

const median = (v) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

function parec() {
  return spawn('parec', ['--device=@DEFAULT_MONITOR@', '--rate=24000', '--channels=1', '--format=s16le',
    '--latency-msec=10', '--process-time-msec=10'], { stdio: ['ignore', 'pipe', 'ignore'] });
}

function play(file) {
  return new Promise((resolve, reject) => {
    const p = spawn('paplay', ['--latency-msec=20', file], { stdio: 'ignore' });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay exited ${code}`))));
  });
}

const home = tempDir('velisto-capture-bench-');
const long = toneWav(path.join(home, 'long.wav'), ROUNDS * 2 * (WINDOW_MS / 1000 + 2) + 10);
const short = toneWav(path.join(home, 'short.wav'), 1);
const app = await startApp({ env: { APP_DATA_DIR: '', HOME: home, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '' } });
try {
  const page = await app.page();
  await waitFor(() => page.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  const background = spawn('paplay', [long], { stdio: 'ignore' });
  await sleep(1000);

  const prog = [], rec = [], idle = [], mainOnly = [];
  for (let r = 0; r < ROUNDS; r++) {
    idle.push(await cpuOver(app.proc.pid, WINDOW_MS / 2));
    await page.evaluate(`(async () => {
      window.__got = { samples: 0 };
      await window.bridge.startStream('system', 24000, null, (s) => { window.__got.samples += s.length; });
      return true;
    })()`);
    await waitFor(() => page.evaluate('window.__got.samples > 0'), { timeout: 5000, what: 'samples' });
    prog.push(await cpuOver(app.proc.pid, WINDOW_MS));
    mainOnly.push(ownShare.at(-1));
    const samples = await page.evaluate('window.__got.samples');
    await page.invoke('vl_stop');
    if (samples < 24000 * (WINDOW_MS / 1000) * 0.8) console.log(`round ${r}: only ${samples} samples reached the page`);

    const p = parec();
    let bytes = 0;
    p.stdout.on('data', (d) => { bytes += d.length; });
    await waitFor(() => bytes > 0, { timeout: 5000, what: 'parec output' });
    rec.push(await cpuOver(p.pid, WINDOW_MS));
    p.kill();
    await sleep(200);
  }
  background.kill();
  const fmt = (v) => v.map((x) => x.toFixed(2)).join(' ');
  console.log(`program while capturing: median ${median(prog).toFixed(2)} % of one core (runs: ${fmt(prog)})`);
  console.log(`  of which the main process: median ${median(mainOnly).toFixed(2)} % (the rest: its web engine processes)`);
  console.log(`program idle, same page: median ${median(idle).toFixed(2)} % (runs: ${fmt(idle)})`);
  console.log(`parec, 10 ms fragments:  median ${median(rec).toFixed(2)} % (runs: ${fmt(rec)})`);
  console.log(`ratio ${(median(prog) / median(rec)).toFixed(2)}x (target <= 2x)`);

  // Latency: a sound started while each listener runs, to its first loud samples.
  await sleep(500);
  const lp = [], lr = [];
  for (let r = 0; r < 3; r++) {
    await page.evaluate(`(async () => {
      window.__got = { samples: 0, firstLoudAt: 0 };
      await window.bridge.startStream('system', 24000, null, (s) => {
        window.__got.samples += s.length;
        if (!window.__got.firstLoudAt) for (const v of s) if (Math.abs(v) > 0.2) { window.__got.firstLoudAt = Date.now(); break; }
      });
      return true;
    })()`);
    await waitFor(() => page.evaluate('window.__got.samples > 0'), { timeout: 5000, what: 'samples' });
    await sleep(300);
    let at = Date.now();
    await play(short);
    await waitFor(() => page.evaluate('window.__got.firstLoudAt > 0'), { timeout: 5000, what: 'the tone' });
    lp.push((await page.evaluate('window.__got.firstLoudAt')) - at);
    await page.invoke('vl_stop');

    const p = parec();
    let loudAt = 0, got = 0;
    p.stdout.on('data', (d) => {
      got += d.length;
      if (loudAt) return;
      for (let i = 0; i + 1 < d.length; i += 2) if (Math.abs(d.readInt16LE(i)) > 6500) { loudAt = Date.now(); break; }
    });
    await waitFor(() => got > 0, { timeout: 5000, what: 'parec output' });
    await sleep(300);
    at = Date.now();
    await play(short);
    await waitFor(() => loudAt > 0, { timeout: 5000, what: 'the tone at parec' });
    lr.push(loudAt - at);
    p.kill();
    await sleep(300);
  }
  console.log(`sound started -> first loud samples: program ${median(lp)} ms (runs: ${lp.join(' ')}), parec ${median(lr)} ms (runs: ${lr.join(' ')}), +${median(lp) - median(lr)} ms (goal <= +15 ms)`);
} finally {
  await app.quit().catch(() => app.kill());
  fs.rmSync(home, { recursive: true, force: true });
}
