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

  function call(kind, name, text) {
    return new Promise((resolve, reject) => {
      const id = ++seq;
      pending.set(id, { resolve, reject });
      send((l) => l[kind](id, name, text));
    });
  }

  function onReply(id, ok, text) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value;
    try { value = ok ? JSON.parse(text) : text; } catch (e) { value = text; }
    (ok ? p.resolve : p.reject)(value);
  }

  function onEvent(name, text) {
    const fns = listeners.get(name);
    if (!fns || fns.size === 0) return;
    let payload = null;
    try { payload = JSON.parse(text); } catch (e) { /* keep null */ }
    for (const fn of [...fns]) {
      try { fn(payload, name); } catch (e) { console.error(e); }
    }
  }

  function onChannel(id, text) {
    const ch = channels.get(id);
    if (!ch) return;
    let msg;
    try { msg = JSON.parse(text); } catch (e) { return; }
    try { ch.onmessage(msg); } catch (e) { console.error(e); }
  }

  class Channel {
    constructor() {
      this.id = ++chanSeq;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  const host = Object.freeze({
    invoke(cmd, args) {
      let text;
      try { text = JSON.stringify(args === undefined || args === null ? {} : args); } catch (e) {
        return Promise.reject(String(e));
      }
      return call('invoke', String(cmd), text);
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
      l.event.connect(onEvent);
      l.channelMessage.connect(onChannel);
      link = l;
      while (queue.length) queue.shift()(l);
    });
  }
  connect();
})();
