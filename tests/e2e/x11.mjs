// X11 probes for the window tests: windows of a run, their geometry, what is under the pointer
// and a picture of the whole screen. The same tests run with and without a window manager
// (VELISTO_WM names it when one runs).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const wm = process.env.VELISTO_WM || '';

export const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();

// The run's X windows whose title matches.
export function windowsOf(app, title) {
  let ids = [];
  try {
    ids = x('xdotool', 'search', '--all', '--pid', String(app.proc.pid), '--name', '.').split('\n').filter(Boolean);
  } catch { return []; }
  return ids.filter((id) => { try { return title.test(x('xdotool', 'getwindowname', id)); } catch { return false; } });
}

export function geometry(id) {
  const v = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

export const mapped = (id) => x('xwininfo', '-id', id).match(/Map State: (\w+)/)[1] === 'IsViewable';

// The child of the root that holds the window: its window manager's frame, or itself.
export function topLevel(id) {
  let w = Number(id);
  for (;;) {
    const tree = x('xwininfo', '-tree', '-id', String(w));
    const root = Number(tree.match(/Root window id: (0x[0-9a-f]+)/)[1]);
    const parent = Number(tree.match(/Parent window id: (0x[0-9a-f]+)/)[1]);
    if (parent === root) return w;
    w = parent;
  }
}

// The top-level window under the pointer at (px, py), as X itself decides (input shapes count).
export function windowAt(px, py) {
  x('xdotool', 'mousemove', String(px), String(py));
  const out = x('xdotool', 'getmouselocation', '--shell');
  return Number(Object.fromEntries(out.split('\n').map((l) => l.split('='))).WINDOW);
}

// The whole screen as X shows it (window manager frames included).
export function screenShot(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  x('ffmpeg', '-loglevel', 'error', '-y', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', file);
  return file;
}
