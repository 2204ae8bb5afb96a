// The program's page object, injected before any page script runs. Pages use it only through
// window.core and window.bridge.
(() => {
  'use strict';
  if (location.protocol !== 'app:' || location.host !== 'localhost' || window.__host__) return;

  let seq = 0;
  let chanSeq = 0;
  let link = null;
  const queue = [];
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();

  const send = (fn) => (link ? fn(link) : queue.push(fn));

  // While a call waits for the links of the channels it passes, later calls wait behind it,
  // so that calls still reach the program in the order they were made.
  let gate = null;

  function call(kind, name, text, waits) {
    return new Promise((resolve, reject) => {
      const id = ++seq;
      pending.set(id, { resolve, reject });
      const go = () => send((l) => l[kind](id, name, text));
      if (!gate && !(waits && waits.length)) {
        go();
        return;
      }
      const mine = (gate || Promise.resolve()).then(() => Promise.all(waits || [])).then(go);
      gate = mine;
      mine.then(() => { if (gate === mine) gate = null; });
    });
  }

  // Replies and events are handed on in the order they came, a long answer holding back what
  // came after it until its body is read.
  const inbox = [];
  function pump() {
    while (inbox.length && inbox[0].ready) inbox.shift().run();
  }
  function arrive(run) {
    inbox.push({ ready: true, run });
    pump();
  }

  function settle(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  }

  function onReply(id, ok, text) {
    arrive(() => {
      let value;
      try { value = ok ? JSON.parse(text) : text; } catch (e) { value = text; }
      settle(id, ok, value);
    });
  }

  function onLongReply(id, path) {
    const item = { ready: false, run: null };
    inbox.push(item);
    // The fetch API does not reach this scheme; a request does.
    const req = new XMLHttpRequest();
    const done = (ok, value) => {
      item.run = () => settle(id, ok, value);
      item.ready = true;
      pump();
    };
    req.open('GET', path);
    req.onload = () => {
      if (req.status !== 200 && req.status !== 0) return done(false, `the answer could not be read: ${req.status}`);
      let value;
      try { value = JSON.parse(req.responseText); } catch (e) { return done(false, String(e)); }
      done(true, value);
    };
    req.onerror = () => done(false, 'the answer could not be read');
    req.send();
  }

  function onEvent(name, text) {
    arrive(() => deliverEvent(name, text));
  }

  function deliverEvent(name, text) {
    const fns = listeners.get(name);
    if (!fns || fns.size === 0) return;
    let payload = null;
    try { payload = JSON.parse(text); } catch (e) { /* keep null */ }
    for (const fn of [...fns]) {
      try { fn(payload, name); } catch (e) { console.error(e); }
    }
  }

  function deliver(ch, msg) {
    try { ch.onmessage(msg); } catch (e) { console.error(e); }
  }

  function onChannel(id, text) {
    const ch = channels.get(id);
    if (!ch) return;
    let msg;
    try { msg = JSON.parse(text); } catch (e) { return; }
    deliver(ch, msg);
  }

  // The channel's own socket to the program: its messages come straight from the sending
  // thread, bytes as array buffers. Settles once the socket is open or has failed (the
  // messages then come the usual way); the program decides when the channel is used.
  const LINK_WAIT_MS = 2000;
  function openLink(ch) {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, LINK_WAIT_MS);
      const done = () => { clearTimeout(timer); resolve(); };
      const ask = new Promise((ok, fail) => {
        const id = ++seq;
        pending.set(id, { resolve: ok, reject: fail });
        send((l) => l.channelLink(id, ch.id));
      });
      ask.then((url) => {
        if (channels.get(ch.id) !== ch) return done();
        let ws;
        try { ws = new WebSocket(url); } catch (e) { return done(); }
        ws.binaryType = 'arraybuffer';
        ws.onopen = () => {
          if (channels.get(ch.id) === ch) ch.socket = ws;
          else ws.close();
          done();
        };
        ws.onclose = () => { if (ch.socket === ws) ch.socket = null; done(); };
        ws.onmessage = (e) => {
          if (channels.get(ch.id) !== ch) return;
          if (typeof e.data !== 'string') return deliver(ch, e.data);
          let msg;
          try { msg = JSON.parse(e.data); } catch (err) { return; }
          deliver(ch, msg);
        };
      }, done);
    });
  }

  class Channel {
    // options.binary: byte messages may arrive as array buffers instead of lists of numbers.
    constructor(options) {
      this.id = ++chanSeq;
      this.onmessage = () => {};
      this.socket = null;
      channels.set(this.id, this);
      this.ready = options && options.binary ? openLink(this) : null;
    }
    close() {
      channels.delete(this.id);
      if (this.socket) this.socket.close();
      this.socket = null;
    }
    toJSON() {
      if (passing && this.ready) passing.push(this.ready);
      return '__CHANNEL__:' + this.id;
    }
  }
  // The links of the channels in the arguments being written, noted as each channel writes
  // itself: a replacer function would take the writer off its fast path, which for three
  // seconds of audio as a list of numbers costs about 20 ms.
  let passing = null;

  // JSON.stringify's text of a command's arguments, with each long list of plain numbers (such
  // as audio bytes) written by join, which takes about half the time.
  const LONG_LIST = 4096;
  const plainNumbers = (v) => {
    if (!Array.isArray(v) || v.length < LONG_LIST || Object.getPrototypeOf(v) !== Array.prototype || 'toJSON' in v) return false;
    for (let i = 0; i < v.length; i++) {
      const x = v[i];
      if (typeof x !== 'number' || !Number.isFinite(x)) return false;
    }
    return true;
  };
  function argsText(args) {
    if (Object.getPrototypeOf(args) !== Object.prototype || 'toJSON' in args) return JSON.stringify(args);
    const keys = Object.keys(args);
    const long = keys.map((k) => plainNumbers(args[k]));
    if (!long.includes(true)) return JSON.stringify(args);
    const parts = [];
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      const v = args[k];
      const t = long[i] ? '[' + v.join(',') + ']' : JSON.stringify(v);
      if (t !== undefined) parts.push(JSON.stringify(k) + ':' + t);
    }
    return '{' + parts.join(',') + '}';
  }

  const host = Object.freeze({
    invoke(cmd, args) {
      let text;
      const waits = [];
      passing = waits;
      try { text = argsText(args === undefined || args === null ? {} : args); } catch (e) {
        return Promise.reject(String(e));
      } finally {
        passing = null;
      }
      return call('invoke', String(cmd), text, waits);
    },
    listen(name, fn) {
      name = String(name);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return Promise.resolve(() => listeners.get(name).delete(fn));
    },
    emit(name, payload) {
      let text;
      try { text = JSON.stringify(payload === undefined ? null : payload); } catch (e) {
        return Promise.reject(String(e));
      }
      return call('emitEvent', String(name), text);
    },
    Channel,
    window: Object.freeze({
      startDragging() { return call('windowCall', 'drag', '{}'); },
    }),
  });
  Object.defineProperty(window, '__host__', { value: host, enumerable: false });

  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) {
      setTimeout(connect, 1);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, (ch) => {
      const l = ch.objects.host;
      l.reply.connect(onReply);
      l.longReply.connect(onLongReply);
      l.event.connect(onEvent);
      l.channelMessage.connect(onChannel);
      link = l;
      while (queue.length) queue.shift()(l);
    });
  }
  connect();
})();
