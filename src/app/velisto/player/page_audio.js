// Runs at the start of every top-level document of the player's content view, in a world of
// its own: it taps the page's audio and video elements, low-passes and resamples their sound
// to 16 kHz mono 16-bit, and queues it until the program pulls. The page shares the DOM with
// it but can neither see nor replace anything defined here.
(function () {
  'use strict';
  if (window.top !== window || window.__vlHook === true) return;
  window.__vlHook = true;

  const OUT_RATE = 16000;
  const BLOCK = 4096;
  const QUEUE_CAP = OUT_RATE * 10;
  const LOWPASS_HZ = 7000;
  const B64_CHUNK = 0x8000;

  let ctx = null;
  let mix = null;
  let lastPlaying = null;
  let hooked = false;
  const hookedEls = new WeakSet();
  let queue = [];
  let queued = 0;
  let resamplePos = 0;
  let prevSample = 0;
  let lp = 0;

  const isMedia = (el) => el instanceof HTMLMediaElement;

  function resume() {
    if (ctx && ctx.state === 'suspended') ctx.resume().catch(() => {});
  }

  function makeGraph() {
    ctx = new AudioContext();
    mix = ctx.createGain();
    if (window.__vlMuteOut !== true) mix.connect(ctx.destination);
    const proc = ctx.createScriptProcessor(BLOCK, 1, 1);
    mix.connect(proc);
    proc.connect(ctx.destination);
    const ratio = ctx.sampleRate / OUT_RATE;
    const alpha = Math.min(1, (2 * Math.PI * LOWPASS_HZ) / ctx.sampleRate);
    proc.onaudioprocess = (ev) => {
      const x = ev.inputBuffer.getChannelData(0);
      const n = x.length;
      const y = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        lp += alpha * (x[i] - lp);
        y[i] = lp;
      }
      const out = [];
      while (resamplePos < n - 1) {
        const k = Math.floor(resamplePos);
        const f = resamplePos - k;
        const a = k < 0 ? prevSample : y[k];
        out.push(a * (1 - f) + y[k + 1] * f);
        resamplePos += ratio;
      }
      resamplePos -= n;
      prevSample = y[n - 1];
      const block = new Int16Array(out.length);
      for (let i = 0; i < out.length; i++) {
        const v = Math.max(-1, Math.min(1, out[i]));
        block[i] = Math.trunc(v < 0 ? v * 32768 : v * 32767);
      }
      queue.push(block);
      queued += block.length;
      while (queued > QUEUE_CAP && queue.length > 1) queued -= queue.shift().length;
    };
  }

  function hook(el) {
    if (hookedEls.has(el)) return;
    hookedEls.add(el);
    try {
      if (!ctx) makeGraph();
      ctx.createMediaElementSource(el).connect(mix);
      resume();
      hooked = true;
    } catch (e) {
      console.warn('[velisto] could not hook media element:', e);
    }
    el.addEventListener('play', () => {
      lastPlaying = el;
      resume();
    });
    if (!el.paused && !el.ended) lastPlaying = el;
  }

  function scan() {
    for (const el of document.querySelectorAll('video, audio')) hook(el);
  }

  document.addEventListener('play', (ev) => {
    if (isMedia(ev.target)) {
      hook(ev.target);
      lastPlaying = ev.target;
    }
  }, true);

  function start() {
    scan();
    new MutationObserver(scan).observe(document.documentElement, { childList: true, subtree: true });
  }
  if (document.readyState === 'loading' || !document.documentElement) {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }

  function target() {
    return lastPlaying || document.querySelector('video, audio') || null;
  }

  function base64(samples) {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += B64_CHUNK) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_CHUNK));
    }
    return btoa(text);
  }

  window.__vlPull = function () {
    const all = new Int16Array(queued);
    let at = 0;
    for (const block of queue) {
      all.set(block, at);
      at += block.length;
    }
    queue = [];
    queued = 0;
    const el = target();
    const t = el && typeof el.currentTime === 'number' && Number.isFinite(el.currentTime) ? el.currentTime : null;
    return {
      b: all.length ? base64(all) : '',
      t,
      h: hooked,
      ti: document.title || '',
      u: location.href,
    };
  };

  window.__vlControl = function (cmd) {
    const el = target();
    if (!el || !cmd) return false;
    if (cmd.action === 'seek') {
      el.currentTime = Math.max(0, Number(cmd.time) || 0);
      if (cmd.play === true) el.play().catch(() => {});
    } else if (cmd.action === 'play') {
      el.play().catch(() => {});
    } else if (cmd.action === 'pause') {
      el.pause();
    } else if (cmd.action === 'rate') {
      el.playbackRate = cmd.rate;
    }
    return true;
  };
})();
