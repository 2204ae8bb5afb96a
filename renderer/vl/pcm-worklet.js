// Audio worklet "pcm-tap": posts a copy of the first channel of its first input to the page
// for every rendering quantum (blocks of 128 samples). It writes no output.

const Base = globalThis.AudioWorkletProcessor || class {
  constructor() {
    this.port = { onmessage: null, postMessage() {} };
  }
};

export class PcmTap extends Base {
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (ch && ch.length) {
      const copy = new Float32Array(ch);
      this.port.postMessage(copy, [copy.buffer]);
    }
    return true;
  }
}

if (typeof registerProcessor === 'function') registerProcessor('pcm-tap', PcmTap);
