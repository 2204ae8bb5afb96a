// Runs the pages' classic scripts in a small fake browser: a linkedom document, a window that is
// the script's global object, and a fake of the program's page object.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { parseHTML } from 'linkedom';

export const renderer = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../renderer');

export const tick = () => new Promise((r) => setImmediate(r));
export async function settle(n = 5) {
  for (let i = 0; i < n; i++) await tick();
}

// A page object that answers commands from a table of handlers (an unknown command is refused
// the way the program refuses it) and lets a test raise events.
export function fakeHost(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  const channels = [];
  const host = {
    calls,
    channels,
    handlers,
    invoke(cmd, args) {
      // What the program receives: the arguments as JSON.
      calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), raw: args });
      const h = handlers[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return Promise.resolve(() => listeners.get(name).delete(fn));
    },
    emit(name, payload) {
      calls.push({ emit: name, payload: payload === undefined ? undefined : JSON.parse(JSON.stringify(payload)) });
      return Promise.resolve(null);
    },
    fire(name, payload) {
      for (const fn of listeners.get(name) || []) fn(payload, name);
    },
    Channel: class {
      constructor() {
        this.onmessage = () => {};
        this.id = channels.push(this);
      }

      toJSON() {
        return `__CHANNEL__:${this.id}`;
      }
    },
    window: {
      startDragging() {
        calls.push({ drag: true });
        return Promise.resolve(null);
      },
    },
    commands: (name) => calls.filter((c) => c.cmd === name),
  };
  return host;
}

// A browser-like global for classic scripts. `dark` answers the colour-scheme query.
export function makeWindow({ html = '<!doctype html><html><head></head><body></body></html>', host, dark = true } = {}) {
  const { document } = parseHTML(html);
  const events = new EventTarget();
  const media = new EventTarget();
  media.matches = dark;
  const ctx = {
    document,
    console,
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    CustomEvent,
    Event,
    atob,
    matchMedia: () => media,
    requestAnimationFrame: (fn) => setTimeout(fn, 0),
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
  };
  if (host) ctx.__host__ = host;
  ctx.window = ctx;
  ctx.globalThis = ctx;
  ctx.media = media;
  vm.createContext(ctx);
  ctx.load = (...files) => {
    for (const f of files) {
      const file = path.join(renderer, f);
      vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
    }
    return ctx;
  };
  ctx.run = (code) => vm.runInContext(code, ctx);
  return ctx;
}

export function mainPageHtml() {
  return fs.readFileSync(path.join(renderer, 'index.html'), 'utf8');
}

// Commands every started page needs, with a tiny dictionary pair.
export function shellHandlers(over = {}) {
  const dicts = {
    vi: { _meta: { name: 'Tiếng Việt' }, 'core.tray.open': 'Mở', 'core.set.saved': 'Đã lưu', 'core.nav.settings': 'Cài đặt' },
    en: { _meta: { name: 'English' }, 'core.tray.open': 'Open', 'core.set.saved': 'Saved', 'core.nav.settings': 'Settings' },
  };
  let settings = { theme: 'dark', accent: 'auto', lang: 'vi', font_scale: 1, autostart: false,
    start_hidden: false, close_to_tray: true, app: { hotkeys: {}, toolsDir: '', whisperDir: '' } };
  return {
    core_info: () => ({ name: 'Zorvan Velisto', version: '0.1.1', identifier: 'x', dataDir: '/data/dir',
      accents: [], themes: [], startPage: null }),
    settings_get: () => settings,
    settings_set: ({ patch }) => {
      settings = { ...settings, ...patch };
      if (settings.font_scale > 1.3) settings.font_scale = 1.3;
      if (settings.font_scale < 0.85) settings.font_scale = 0.85;
      return settings;
    },
    i18n_get: ({ lang }) => ({
      lang: lang === 'en' ? 'en' : 'vi',
      dict: dicts[lang === 'en' ? 'en' : 'vi'],
      fallback: dicts.vi,
      languages: [{ code: 'vi', name: 'Tiếng Việt' }, { code: 'en', name: 'English' }],
    }),
    ui_ready: () => null,
    win_action: () => null,
    ...over,
  };
}
