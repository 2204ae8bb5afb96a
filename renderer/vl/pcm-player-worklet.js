// Audio worklet "pcm-player": plays the sample blocks posted to its port, in order, into a
// mono output. At most about 2 seconds wait: older blocks are dropped so that a page that
// stalls loses audio instead of falling behind.

const Base = globalThis.AudioWorkletProcessor || class {
  constructor() {
    this.port = { onmessage: null, postMessage() {} };
  }
};

export class PcmPlayer extends Base {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;
    this.queued = 0;
    this.limit = 2 * (typeof sampleRate === 'number' ? sampleRate : 16000);
    this.port.onmessage = (e) => this.push(e.data);
  }

  push(block) {
    if (!block || !block.length) return;
    this.queue.push(block);
    this.queued += block.length;
    // A single block is never dropped, however long.
    while (this.queued - this.offset > this.limit && this.queue.length > 1) {
      this.queued -= this.queue.shift().length;
      this.offset = 0;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0] && outputs[0][0];
    if (!out) return true;
    let i = 0;
    while (i < out.length && this.queue.length) {
      const block = this.queue[0];
      const n = Math.min(out.length - i, block.length - this.offset);
      out.set(block.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      if (this.offset >= block.length) {
        this.queue.shift();
        this.queued -= block.length;
        this.offset = 0;
      }
    }
    out.fill(0, i);
    return true;
  }
}

if (typeof registerProcessor === 'function') registerProcessor('pcm-player', PcmPlayer);
