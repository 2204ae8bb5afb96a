// Playback of the practice window: one audio element, the speed selector's rate, and the two
// caches of WAV object URLs (stored sentences, media segment clips), kept while the page lives.
import { audioKey } from './reviewQueue.js';

export const SPEEDS = Object.freeze([0.5, 0.75, 0.9, 1]);
export const speedLabel = (v) => `${v}×`;

const wavUrl = (bytes) => URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));

export class PracticeAudio {
  constructor({ bridge, audio, makeUrl = wavUrl }) {
    this.bridge = bridge;
    this.audio = audio;
    this.makeUrl = makeUrl;
    this.rate = 1;
    this.sentences = new Map();
    this.segments = new Map();
  }

  setRate(rate) {
    this.rate = rate;
    // The sound now playing follows the selector at once.
    if (this.audio) this.audio.playbackRate = rate;
  }

  // The object URL of a row's sound, fetched on a miss; null when the row has none.
  urlFor(row) {
    const media = !!row.isMediaSegment;
    const cache = media ? this.segments : this.sentences;
    const key = audioKey(row);
    if (!cache.has(key)) {
      const fetch = media ? this.bridge.mediaSegmentAudio(row.id) : this.bridge.sentenceAudio(row.id);
      // A pending fetch is shared; a failed or empty one is forgotten so a later play retries.
      const pending = Promise.resolve(fetch).then(
        (bytes) => {
          if (!bytes) {
            cache.delete(key);
            return null;
          }
          const url = this.makeUrl(bytes);
          cache.set(key, url);
          return url;
        },
        (e) => {
          cache.delete(key);
          throw e;
        },
      );
      cache.set(key, pending);
    }
    return Promise.resolve(cache.get(key));
  }

  // Plays a sentence row or a segment (rows marked `isMediaSegment`); false when it has no sound.
  async play(row) {
    const url = await this.urlFor(row);
    if (!url) return false;
    this.playUrl(url);
    return true;
  }

  // A media segment as the Dictation tab holds it (a `MediaSegmentRow`).
  playSegment(seg) {
    return this.play({ ...seg, isMediaSegment: true });
  }

  playUrl(url) {
    const a = this.audio;
    if (!a) return;
    a.src = url;
    a.playbackRate = this.rate;
    const p = a.play();
    if (p && p.catch) p.catch(() => {});
  }
}
