// The whole program's CPU while it captures system sound at 24 kHz for a page (every process
// of its tree, from /proc), next to parec reading the same monitor in 10 ms fragments, in
// alternating runs while a tone plays; then the time from starting a sound to its first loud
// samples, in the page and at parec's output. The page takes the stream both ways: over the
// channel's own socket (as the pages do) and over the text path alone (as before it). Needs X and a PulseAudio server with a default
// sink (scripts/bench.sh starts both). Run: node bench/capture_cost.mjs
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { WebSocketServer } from 'ws';

import { startApp, tempDir, waitFor, sleep } from '../tests/e2e/harness.mjs';

const ticks = 100;  // clock ticks per second of /proc/*/stat on Linux
const ROUNDS = Number(process.env.CAPTURE_ROUNDS) || 5;
const WINDOW_MS = 4000;
// A sound's start falls anywhere within a fragment: the latency needs more runs than the CPU.
const LATENCY_ROUNDS = 9;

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

// Every thread of the tree, keyed "process kind/thread name" (threads of one name summed):
// its CPU in clock ticks and, from the scheduler's own account, in milliseconds. Ticks are
// sampled at the timer's rate; the scheduler's figure is exact.
function threadTimes(root) {
  const procs = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = statOf(name);
    if (s) procs.set(Number(name), s);
  }
  const tree = [];
  const want = [root];
  while (want.length) {
    const pid = want.pop();
    if (!procs.has(pid)) continue;
    tree.push(pid);
    for (const [p, t] of procs) if (t.ppid === pid) want.push(p);
  }
  const out = new Map();
  for (const pid of tree) {
    let pname = 'main';
    if (pid !== root) {
      try {
        // Web engine children are told apart by their --type switch.
        const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        pname = /--type=([\w-]+)/.exec(cmd)?.[1] || fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      } catch { continue; }
    }
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tasks) {
      try {
        const s = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const tname = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
        const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
        const sched = fs.readFileSync(`/proc/${pid}/task/${tid}/sched`, 'utf8');
        const ms = Number(/se\.sum_exec_runtime\s*:\s*([\d.]+)/.exec(sched)?.[1] || 0);
        const key = `${pname}/${tname}`;
        const v = out.get(key) || { ticks: 0, ms: 0 };
        v.ticks += Number(f[11]) + Number(f[12]);
        v.ms += ms;
        out.set(key, v);
      } catch { /* gone */ }
    }
  }
  return out;
}

// The scheduler's exact CPU milliseconds of the whole tree.
const exactMs = (root) => [...threadTimes(root).values()].reduce((a, v) => a + v.ms, 0);

// % of one core over `ms`, for the tree; the root process's own share is kept in `ownShare`.
const ownShare = [];
// The same from the scheduler's exact account goes to `exact`.
async function cpuOver(pid, ms, exact = []) {
  const c0 = treeCpu(pid), o0 = statOf(pid)?.cpu ?? 0, e0 = exactMs(pid);
  const t0 = Date.now();
  await sleep(ms);
  const s = (Date.now() - t0) / 1000;
  ownShare.push((((statOf(pid)?.cpu ?? 0) - o0) / ticks) * 100 / s);
  const out = (100 * (treeCpu(pid) - c0)) / s;
  exact.push((exactMs(pid) - e0) / 10 / s);
  return out;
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

// How a page gets the stream: through the bridge as the pages do (the channel's own socket),
// or the text path alone (a plain channel, its lists of numbers converted as the bridge does).
// Both hand the page the same samples; `onSamples` is the same.
const ON_SAMPLES = `(s) => {
  window.__got.samples += s.length;
  if (!window.__got.firstLoudAt) for (const v of s) if (Math.abs(v) > 0.2) { window.__got.firstLoudAt = Date.now(); break; }
}`;
const WAYS = {
  link: `window.bridge.startStream('system', 24000, null, ${ON_SAMPLES})`,
  text: `(() => {
    const onSamples = ${ON_SAMPLES};
    const ch = new window.__host__.Channel();
    ch.onmessage = (m) => {
      const bytes = Uint8Array.from(m);
      const n = bytes.length >> 1, out = new Float32Array(n), view = new DataView(bytes.buffer, 0, n * 2);
      for (let i = 0; i < n; i++) out[i] = view.getInt16(i * 2, true) / 32768;
      onSamples(out);
    };
    return window.__host__.invoke('vl_start_stream', { source: 'system', rate: 24000, filePath: null, onPcm: ch });
  })()`,
};

async function startWay(page, way) {
  await page.evaluate(`(async () => {
    window.__got = { samples: 0, firstLoudAt: 0 };
    await ${WAYS[way]};
    return true;
  })()`);
  await waitFor(() => page.evaluate('window.__got.samples > 0'), { timeout: 5000, what: 'samples' });
}

const home = tempDir('velisto-capture-bench-');
const long = toneWav(path.join(home, 'long.wav'), ROUNDS * 3 * (WINDOW_MS / 1000 + 2) + 10);
const short = toneWav(path.join(home, 'short.wav'), 1);
const feeder = new WebSocketServer({ host: '127.0.0.1', port: 0 });
feeder.on('connection', (ws) => {
  const block = Buffer.alloc(480, 1);
  const t = setInterval(() => ws.send(block), 10);
  ws.on('close', () => clearInterval(t));
});
await new Promise((resolve) => feeder.on('listening', resolve));
const app = await startApp({ env: { APP_DATA_DIR: '', HOME: home, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '' } });
try {
  const page = await app.page();
  await waitFor(() => page.evaluate('typeof window.bridge === "object"'), { what: 'the bridge' });
  const background = spawn('paplay', [long], { stdio: 'ignore' });
  await sleep(1000);

  const cpu = { link: [], text: [] }, exact = { link: [], text: [] }, own = { link: [], text: [] };
  const perThread = { link: new Map(), text: new Map() };
  const rec = [], recExact = [], idle = [], floor = [], wsFloor = [];
  for (let r = 0; r < ROUNDS; r++) {
    idle.push(await cpuOver(app.proc.pid, WINDOW_MS / 2));
    // The floor of any way of delivering 100 messages a second: the page's main thread woken
    // that often to do nothing.
    await page.evaluate('window.__tick = setInterval(() => {}, 10), 1');
    floor.push(await cpuOver(app.proc.pid, WINDOW_MS / 2));
    await page.evaluate('clearInterval(window.__tick), 1');
    // And the web engine's own share of taking 100 WebSocket messages a second of 480 bytes
    // into the page, sent by this script (outside the measured tree).
    await page.evaluate(`(() => {
      window.__floorWs = new WebSocket('ws://127.0.0.1:${feeder.address().port}/');
      window.__floorWs.binaryType = 'arraybuffer';
      window.__floorWs.onmessage = (e) => { window.__floorN = (window.__floorN || 0) + e.data.byteLength; };
      return 1;
    })()`);
    await waitFor(() => page.evaluate('window.__floorN > 0'), { timeout: 5000, what: 'the feeder' });
    wsFloor.push(await cpuOver(app.proc.pid, WINDOW_MS / 2));
    await page.evaluate('window.__floorWs.close(), 1');
    for (const way of r % 2 ? ['text', 'link'] : ['link', 'text']) {
      await startWay(page, way);
      const t0 = threadTimes(app.proc.pid), w0 = Date.now();
      cpu[way].push(await cpuOver(app.proc.pid, WINDOW_MS, exact[way]));
      const t1 = threadTimes(app.proc.pid), secs = (Date.now() - w0) / 1000;
      for (const [k, v] of t1) {
        const d = v.ms - (t0.get(k)?.ms || 0);
        if (d > 0) perThread[way].set(k, (perThread[way].get(k) || 0) + d / 10 / secs / ROUNDS);
      }
      own[way].push(ownShare.at(-1));
      const samples = await page.evaluate('window.__got.samples');
      await page.invoke('vl_stop');
      if (samples < 24000 * (WINDOW_MS / 1000) * 0.8) console.log(`round ${r} (${way}): only ${samples} samples reached the page`);
    }

    const p = parec();
    let bytes = 0;
    p.stdout.on('data', (d) => { bytes += d.length; });
    await waitFor(() => bytes > 0, { timeout: 5000, what: 'parec output' });
    rec.push(await cpuOver(p.pid, WINDOW_MS, recExact));
    p.kill();
    await sleep(200);
  }
  background.kill();
  const fmt = (v) => v.map((x) => x.toFixed(2)).join(' ');
  for (const [way, what] of [['link', 'channel socket (as the pages use it)'], ['text', 'text path alone (before)']]) {
    console.log(`program while capturing, ${what}: median ${median(cpu[way]).toFixed(2)} % of one core (runs: ${fmt(cpu[way])}), ratio ${(median(cpu[way]) / median(rec)).toFixed(2)}x parec`);
    console.log(`  main process ${median(own[way]).toFixed(2)} %; scheduler's exact account ${median(exact[way]).toFixed(2)} % (ratio ${(median(exact[way]) / median(recExact)).toFixed(2)}x)`);
    const busiest = [...perThread[way]].sort((a, b) => b[1] - a[1]).slice(0, 7);
    console.log(`  busiest threads (mean %): ${busiest.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')}`);
  }
  console.log(`program idle, same page: median ${median(idle).toFixed(2)} % (runs: ${fmt(idle)}); ` +
    `the page only woken every 10 ms: ${median(floor).toFixed(2)} % (runs: ${fmt(floor)}); ` +
    `the page taking 100 WebSocket messages a second from outside: ${median(wsFloor).toFixed(2)} % (runs: ${fmt(wsFloor)})`);
  console.log(`parec, 10 ms fragments:  median ${median(rec).toFixed(2)} % (runs: ${fmt(rec)}; exact ${median(recExact).toFixed(2)} %)`);
  console.log(`ratio ${(median(cpu.link) / median(rec)).toFixed(2)}x (target <= 2x; text path alone ${(median(cpu.text) / median(rec)).toFixed(2)}x)`);

  // Latency: a sound started while each listener runs, to its first loud samples.
  await sleep(500);
  const lat = { link: [], text: [] }, lr = [];
  for (let r = 0; r < LATENCY_ROUNDS; r++) {
    for (const way of r % 2 ? ['text', 'link'] : ['link', 'text']) {
      await startWay(page, way);
      await sleep(300);
      const at = Date.now();
      await play(short);
      await waitFor(() => page.evaluate('window.__got.firstLoudAt > 0'), { timeout: 5000, what: 'the tone' });
      lat[way].push((await page.evaluate('window.__got.firstLoudAt')) - at);
      await page.invoke('vl_stop');
    }

    const p = parec();
    let loudAt = 0, got = 0;
    p.stdout.on('data', (d) => {
      got += d.length;
      if (loudAt) return;
      for (let i = 0; i + 1 < d.length; i += 2) if (Math.abs(d.readInt16LE(i)) > 6500) { loudAt = Date.now(); break; }
    });
    await waitFor(() => got > 0, { timeout: 5000, what: 'parec output' });
    await sleep(300);
    const at = Date.now();
    await play(short);
    await waitFor(() => loudAt > 0, { timeout: 5000, what: 'the tone at parec' });
    lr.push(loudAt - at);
    p.kill();
    await sleep(300);
  }
  const pl = median(lr);
  console.log(`sound started -> first loud samples: parec ${pl} ms (runs: ${lr.join(' ')}); ` +
    `channel socket ${median(lat.link)} ms (runs: ${lat.link.join(' ')}), +${median(lat.link) - pl} ms (goal <= +15 ms); ` +
    `text path alone ${median(lat.text)} ms (runs: ${lat.text.join(' ')}), +${median(lat.text) - pl} ms`);
} finally {
  await app.quit().catch(() => app.kill());
  feeder.close();
  fs.rmSync(home, { recursive: true, force: true });
}
