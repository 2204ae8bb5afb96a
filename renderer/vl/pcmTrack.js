// Audio tracks fed from PCM blocks that the page pushes: the program's system-sound capture
// and the in-app player's sound. Also maps capture times back to the player's media time.

export const PLAYER_RATE = 16000;
const MAX_MARKS = 400;
const MARK_REACH_MS = 5000;

export async function pcmTrack(rate) {
  const ctx = new AudioContext({ sampleRate: rate });
  try {
    await ctx.audioWorklet.addModule(new URL('./pcm-player-worklet.js', import.meta.url));
    const node = new AudioWorkletNode(ctx, 'pcm-player', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [1],
    });
    const dest = ctx.createMediaStreamDestination();
    node.connect(dest);
    const [track] = dest.stream.getAudioTracks();
    return { ctx, node, track };
  } catch (e) {
    ctx.close().catch(() => {});
    throw e;
  }
}

// The media time of a capture instant, from the marks {at, media} taken as blocks arrived.
export function mediaTimeAt(marks, time) {
  let best = null;
  let bestGap = Infinity;
  for (const m of marks) {
    const gap = Math.abs(m.at - time);
    if (gap < bestGap) {
      best = m;
      bestGap = gap;
    }
  }
  if (!best || bestGap > MARK_REACH_MS) return null;
  return Math.max(0, best.media - (best.at - time) / 1000);
}

export class PlayerPcmSource {
  static async create() {
    return new PlayerPcmSource(await pcmTrack(PLAYER_RATE));
  }

  constructor({ ctx, node, track }, now = () => performance.now()) {
    this.ctx = ctx;
    this.node = node;
    this.track = track;
    this.marks = [];
    this.active = true;
    this.now = now;
  }

  push({ samples, mediaTime }) {
    if (!this.active) return;
    // One NaN would spoil every later sample downstream (and deafen the detector).
    for (let i = 0; i < samples.length; i++) {
      if (!Number.isFinite(samples[i])) samples[i] = 0;
    }
    this.node.port.postMessage(samples, [samples.buffer]);
    if (mediaTime !== null && mediaTime !== undefined) {
      this.marks.push({ at: this.now(), media: mediaTime });
      if (this.marks.length > MAX_MARKS) this.marks.shift();
    }
  }

  mediaTimeAt(time) {
    return mediaTimeAt(this.marks, time);
  }

  stop() {
    this.active = false;
    this.track.stop();
    this.ctx.close().catch(() => {});
  }
}
