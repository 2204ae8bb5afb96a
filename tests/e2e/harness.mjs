// Starts the real program in test mode and drives its pages over the DevTools protocol.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const binary = process.env.VELISTO_BIN || path.join(repoRoot, 'build', 'zorvan-velisto');
const isRoot = process.getuid?.() === 0;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function tempDir(prefix = 'velisto-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Polls fn until it answers a truthy value or the time is up.
export async function waitFor(fn, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

// One DevTools target (a web view) over a raw WebSocket.
export class CdpPage {
  constructor(ws, target) {
    this.ws = ws;
    this.target = target;
    this.seq = 0;
    this.pending = new Map();
    this.handlers = new Map();
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const fn of this.handlers.get(msg.method) || []) fn(msg.params);
      }
    });
  }

  rejectAll(why) {
    for (const { reject } of this.pending.values()) reject(new Error(why));
    this.pending.clear();
  }

  // `why()` says why the socket closed (e.g. how the program ended); it may take a moment.
  static async connect(target, why = async () => '') {
    const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    const page = new CdpPage(ws, target);
    page.closed = null;
    ws.on('error', () => {});  // a reset socket also closes: 'close' rejects the calls
    ws.on('close', () => {
      page.closed = why().then((reason) => `the view closed${reason ? ` (${reason})` : ''}`);
      page.closed.then((text) => page.rejectAll(text));
    });
    return page;
  }

  // A call never stays unsettled: one made on a closed socket, or pending when it closes,
  // is rejected with the reason.
  send(method, params = {}) {
    const id = ++this.seq;
    return new Promise((resolve, reject) => {
      if (this.ws.readyState !== WebSocket.OPEN) {
        const closed = this.closed || Promise.resolve('the view is not connected');
        closed.then((text) => reject(new Error(`${method}: ${text}`)));
        return;
      }
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }), (err) => {
        if (!err || !this.pending.has(id)) return;
        this.pending.delete(id);
        reject(new Error(`${method}: ${err.message}`));
      });
    });
  }

  on(method, fn) {
    if (!this.handlers.has(method)) this.handlers.set(method, []);
    this.handlers.get(method).push(fn);
  }

  // Evaluates an expression in the page (promises awaited) and answers its value.
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', {
      expression, awaitPromise: true, returnByValue: true, userGesture: true,
    });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error(ex?.description || ex?.value || r.exceptionDetails.text);
    }
    return r.result.value;
  }

  // Calls a program command from the page: {ok: true, value} or {ok: false, error}.
  async invoke(cmd, args = {}) {
    return this.evaluate(`window.__host__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`);
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  close() {
    this.ws.close();
  }
}

// Processes still alive (zombies count as dead) that carry this data folder in their
// environment: the program and every child it started.
export function processesOf(dataDir) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      if (!env.split('\0').includes(`APP_DATA_DIR=${dataDir}`)) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (state !== 'Z' && state !== 'X') out.push(Number(entry));
    } catch {
      // gone or not ours to read
    }
  }
  return out;
}

export class AppRun {
  constructor(proc, dataDir, port) {
    this.proc = proc;
    this.dataDir = dataDir;
    this.port = port;
    this.pages = [];
    this.stdout = '';
    this.stderr = '';
    this.exitStatus = null;
    this.exited = new Promise((resolve) => {
      proc.on('exit', (code, signal) => {
        this.exitStatus = { code, signal };
        resolve(this.exitStatus);
      });
    });
    proc.stdout.on('data', (d) => { this.stdout += d; });
    proc.stderr.on('data', (d) => { this.stderr += d; });
  }

  async targets() {
    const res = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return res.json();
  }

  // Connects to the first view whose address matches.
  async page(match = /^app:\/\/localhost\/index\.html/, { timeout = 20000 } = {}) {
    const target = await waitFor(async () => {
      const list = await this.targets();
      return list.find((t) => t.type === 'page' && match.test(t.url));
    }, { timeout, what: `a view matching ${match}` });
    const page = await CdpPage.connect(target, () => this.endText());
    this.pages.push(page);
    // The page object is ready once the program answers through it.
    await waitFor(() => page.evaluate('typeof window.__host__ === "object"'), {
      timeout, what: 'the page object',
    });
    return page;
  }

  // How the program ended, for the message of a call cut off by its end: its exit status once
  // it has one (a closing view waits a moment for it), else that it still runs.
  async endText({ wait = 2000 } = {}) {
    const status = this.exitStatus || await Promise.race([this.exited, sleep(wait).then(() => null)]);
    if (!status) return 'the program is still running';
    const tail = this.stderr.trim().split('\n').slice(-5).join('\n');
    const how = status.signal ? `killed by ${status.signal}` : `exit status ${status.code}`;
    return `the program ended: ${how}${tail ? `; its last output:\n${tail}` : ''}`;
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.dataDir, 'logs', 'app.log'), 'utf8');
    } catch {
      return '';
    }
  }

  file(name) {
    return path.join(this.dataDir, name);
  }

  // Asks the program to quit and waits for its exit; answers {code, signal}.
  async quit({ timeout = 15000 } = {}) {
    const main = this.pages[0];
    // The answer may never come: the program is gone by then.
    if (main) main.invoke('quit_app').catch(() => {});
    else this.proc.kill('SIGTERM');
    return this.waitExit({ timeout });
  }

  async waitExit({ timeout = 15000 } = {}) {
    const timer = sleep(timeout).then(() => null);
    const r = await Promise.race([this.exited, timer]);
    for (const p of this.pages) p.close();
    this.pages = [];
    if (!r) {
      this.proc.kill('SIGKILL');
      throw new Error(`the program did not exit within ${timeout} ms\n${this.stderr.slice(-2000)}`);
    }
    return r;
  }

  // Ends the run whatever its state (for test clean-up).
  async kill() {
    for (const p of this.pages) p.close();
    this.pages = [];
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
    for (const pid of processesOf(this.dataDir)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
}

// Starts the program in test mode with a fresh data folder (or the given one).
export async function startApp({ args = [], env = {}, dataDir, chromiumFlags = [] } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the end-to-end tests through scripts/test.sh');
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}: build it first`);
  dataDir = dataDir || tempDir();
  const port = await freePort();
  const flags = ['--disable-gpu', '--use-fake-device-for-media-stream', ...chromiumFlags];
  const childEnv = {
    ...process.env,
    APP_DATA_DIR: dataDir,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_CHROMIUM_FLAGS: flags.join(' '),
    ...(isRoot ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
    ...env,
  };
  if (!childEnv.APP_DATA_DIR) Object.assign(childEnv, privateRuntime(env));
  const proc = spawn(binary, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  return new AppRun(proc, dataDir, port);
}

// Outside test mode the program keeps its single-instance socket in the temporary folder and
// looks at the runtime folder: a run gets folders of its own there, so that no other instance
// of the same user (a real one, or another test's) answers for it. Runs that share a HOME share
// them, as two starts by one user do. The sound server is still found where it was.
export function privateRuntime(env = {}) {
  const base = env.HOME ? path.join(env.HOME, '.velisto-e2e') : tempDir('velisto-e2e-run-');
  const out = {};
  const own = (name) => {
    const dir = path.join(base, name);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  };
  if (!env.TMPDIR) out.TMPDIR = own('tmp');
  if (!env.XDG_RUNTIME_DIR) {
    const pulse = process.env.XDG_RUNTIME_DIR && path.join(process.env.XDG_RUNTIME_DIR, 'pulse', 'native');
    if (!process.env.PULSE_SERVER && !env.PULSE_SERVER && pulse && fs.existsSync(pulse)) out.PULSE_SERVER = `unix:${pulse}`;
    out.XDG_RUNTIME_DIR = own('run');
  }
  return out;
}

