import assert from 'node:assert/strict';
import http from 'node:http';
import { after, test } from 'node:test';

import { processesOf, startApp, waitFor } from './harness.mjs';

const runs = [];
after(async () => { for (const r of runs) await r.kill(); });

test('the main page loads from the app scheme, calls commands and the program exits cleanly', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();

  assert.equal(await page.evaluate('location.href'), 'app://localhost/index.html');
  const info = await page.invoke('core_info');
  assert.equal(info.ok, true);
  assert.equal(info.value.name, 'Zorvan Velisto');
  assert.equal(info.value.version, '0.1.1');
  assert.equal(info.value.dataDir, app.dataDir);

  const unknown = await page.invoke('no_such_command', {});
  assert.deepEqual(unknown, { ok: false, error: 'Command no_such_command not found' });
  const cased = await page.invoke('CORE_INFO');
  assert.equal(cased.error, 'Command CORE_INFO not found');

  // The policy travels inside the page: another origin's script is refused.
  const csp = await page.evaluate(
    `document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content || ''`);
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /connect-src 'self'.*http:\/\/127\.0\.0\.1:\*/);

  const log = await waitFor(() => {
    const l = app.log();
    return l.includes('setup: xong') && l;
  }, { what: 'the setup lines' });
  const lines = log.split('\n');
  const at = (re) => lines.findIndex((l) => re.test(l));
  const start = at(/ \[INFO\] khoi dong Zorvan Velisto 0\.1\.1$/);
  const bg = at(/ \[DO\] \[\+\d+ms\] nen xong \(CSDL da mo\)$/);
  const done = at(/ \[DO\] \[\+\d+ms\] setup: xong$/);
  assert.ok(start >= 0 && bg > start && done > bg, log);

  const { code, signal } = await app.quit();
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.match(app.log(), /\[INFO\] da tat het\n$/);
  await waitFor(() => processesOf(app.dataDir).length === 0, { what: 'every process of the program to end' });
});

test('events from one page reach every page, and invalid event names are refused', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  await page.evaluate(`window.__got = []; window.__host__.listen('demo-event', (p) => window.__got.push(p))`);
  await page.evaluate(`window.__host__.emit('demo-event', {a: 1, z: [2.5]})`);
  const got = await waitFor(async () => {
    const g = await page.evaluate('window.__got');
    return g.length ? g : null;
  });
  assert.deepEqual(got, [{ a: 1, z: [2.5] }]);
  const bad = await page.evaluate(`window.__host__.emit('bad name!', null).then(() => 'sent', (e) => String(e))`);
  assert.equal(bad, "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name!");
  await app.quit();
});

test('the page policy refuses scripts, frames, objects and connections of other origins', async (t) => {
  // Plays the local model server: loopback HTTP on some port.
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/javascript' });
    res.end('window.__foreign = true; "loopback"');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const { port } = server.address();
  const app = await startApp();
  runs.push(app);
  const page = await app.page();

  const got = await page.evaluate(`(async () => {
    const refused = [];
    document.addEventListener('securitypolicyviolation',
      (e) => refused.push(e.violatedDirective + ' ' + e.blockedURI));
    const base = 'http://127.0.0.1:${port}';
    const s = document.createElement('script');
    s.src = base + '/x.js';
    document.head.append(s);
    const f = document.createElement('iframe');
    f.src = base + '/frame';
    document.body.append(f);
    const o = document.createElement('object');
    o.data = base + '/object';
    document.body.append(o);
    const text = (url) => fetch(url).then((r) => r.text(), (e) => 'failed');
    const loopback = await text(base + '/model');
    const otherHost = await text('http://localhost:${port}/model');
    // Unreachable here, but the policy lets it through: no violation is reported for it.
    await text('https://api.openai.com/v1/realtime');
    await new Promise((r) => setTimeout(r, 300));
    return { refused: refused.sort(), loopback, otherHost, ran: window.__foreign === true };
  })()`);
  assert.deepEqual(got.refused, [
    `connect-src http://localhost:${port}/model`,
    `frame-src http://127.0.0.1:${port}`,
    `object-src http://127.0.0.1:${port}`,
    `script-src-elem http://127.0.0.1:${port}/x.js`,
  ]);
  assert.equal(got.ran, false);
  assert.equal(got.loopback, 'window.__foreign = true; "loopback"');
  assert.equal(got.otherHost, 'failed');
  await app.quit();
});

test('a call with large arguments still reaches the program before the calls made after it', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  // Large arguments are parsed off the main thread; the small call behind them must wait.
  const order = await page.evaluate(`(async () => {
    const big = 'x'.repeat(200000);
    const first = window.__host__.invoke('settings_set', { patch: { theme: 'light', app: { pad: big } } });
    const second = window.__host__.invoke('settings_set', { patch: { theme: 'dark' } });
    const [a, b] = await Promise.all([first, second]);
    const now = await window.__host__.invoke('settings_get');
    return [a.theme, b.theme, now.theme, now.app.pad.length];
  })()`);
  assert.deepEqual(order, ['light', 'dark', 'dark', 200000]);
  const broken = await page.evaluate(`window.__host__.invoke('core_info', { pad: 'y'.repeat(100000) })
    .then((v) => v.name, (e) => 'rejected: ' + e)`);
  assert.equal(broken, 'Zorvan Velisto');
  await app.quit();
});

test('a long answer arrives whole, in its place among the answers and events, and is read only once', async () => {
  const app = await startApp();
  runs.push(app);
  const page = await app.page();
  const got = await page.evaluate(`(async () => {
    const paths = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      paths.push(String(url));
      return open.call(this, method, url, ...rest);
    };
    const seen = [];
    await window.__host__.listen('settings-changed', (s) => seen.push('event ' + s.app.pad.length));
    const pad = 'x'.repeat(100000);
    const long = window.__host__.invoke('settings_set', { patch: { app: { pad } } })
      .then((s) => seen.push('long ' + s.app.pad.length + ' ' + (s.app.pad === pad)));
    const short = window.__host__.invoke('core_info').then((i) => seen.push('short ' + i.name));
    await Promise.all([long, short]);
    const fetched = paths.length;
    const again = await new Promise((resolve) => {
      const r = new XMLHttpRequest();
      r.open('GET', paths[0]);
      r.onload = () => resolve('status ' + r.status + ' ' + r.responseText.length);
      r.onerror = () => resolve('refused');
      r.send();
    });
    return { seen, fetched, again };
  })()`);
  assert.deepEqual(got.seen, ['event 100000', 'long 100000 true', 'short Zorvan Velisto']);
  // The page may read the long settings again on their change; the reply took one request.
  assert.ok(got.fetched >= 1, String(got.fetched));
  assert.equal(got.again, 'refused');
  await app.quit();
});
