// The program's page object: the argument text it hands the program for each call.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = fs.readFileSync(path.join(here, '../../src/framework/host.js'), 'utf8');

// host.js in a context of its own, linked to a program that notes each call's text.
function loadHost() {
  const sent = [];
  const link = {
    invoke: (id, name, text) => sent.push(text),
    reply: { connect() {} }, longReply: { connect() {} }, event: { connect() {} }, channelMessage: { connect() {} },
  };
  const window = { qt: { webChannelTransport: {} } };
  const ctx = vm.createContext({
    location: { protocol: 'app:', host: 'localhost' },
    window,
    setTimeout,
    console,
    QWebChannel: function QWebChannel(_t, ready) { ready({ objects: { host: link } }); },
  });
  ctx.window = window;
  vm.runInContext(source, ctx);
  return { host: window.__host__, sent, ctx };
}

test('the arguments reach the program as JSON.stringify writes them, long number lists included', () => {
  const { host, sent, ctx } = loadHost();
  // Made in the page's own context, as a page's lists are; joins there are counted.
  const made = vm.runInContext(`(() => {
    const audio = Array.from({ length: 96000 }, (_, i) => (i * 37) & 255);
    const some = audio.slice(0, 5000);
    const mixed = some.map((v, i) => (i % 3 ? v : -v / 7));
    const withNaN = some.slice(); withNaN[4000] = NaN;
    const holey = some.slice(); delete holey[10];
    const own = Object.assign(some.slice(), { toJSON: () => 'mine' });
    const join = Array.prototype.join;
    globalThis.joins = 0;
    Array.prototype.join = function (...a) { globalThis.joins++; return join.apply(this, a); };
    return {
      fast: [
        { sessionId: 1, lang: 'en', text: 'x "y"', audio, mediaTime: 1.5 },
        { audio: mixed, other: [-0, 0.1, 1e21, 2 ** 60] },
        { gone: undefined, fn() {}, audio, nested: { audio }, '"key"': 1 },
      ],
      plain: [
        { a: withNaN }, { a: holey }, { a: some.map(String) }, { a: new Uint8Array(5000) }, { a: own },
        { small: [1, 2, 3] }, {}, Object.assign(Object.create(null), { audio }),
      ],
      audio,
    };
  })()`, ctx);
  for (const [list, fast] of [[made.fast, true], [made.plain, false]]) {
    for (const args of list) {
      const before = ctx.joins;
      host.invoke('c', args);
      assert.equal(sent.at(-1), JSON.stringify(args));
      assert.equal(ctx.joins > before, fast, sent.at(-1).slice(0, 60));
    }
  }
  const channel = new host.Channel();
  host.invoke('c', { onPcm: channel, audio: made.audio });
  assert.equal(sent.at(-1), JSON.stringify({ onPcm: `__CHANNEL__:${channel.id}`, audio: made.audio }));
  host.invoke('c');
  assert.equal(sent.at(-1), '{}');
});
