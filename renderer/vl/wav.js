// 16-bit mono WAV files from float samples, for stored sentences and practice answers.

const HEADER_BYTES = 44;
const CHUNK = 32768;

export function wavBytes(samples, sampleRate) {
  const n = samples.length;
  const out = new Uint8Array(HEADER_BYTES + 2 * n);
  const v = new DataView(out.buffer);
  const ascii = (at, text) => {
    for (let i = 0; i < text.length; i++) out[at + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  v.setUint32(4, 36 + 2 * n, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, sampleRate, true);
  v.setUint32(28, sampleRate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  ascii(36, 'data');
  v.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    // Int16 conversion drops the fraction; NaN becomes 0.
    v.setInt16(HEADER_BYTES + 2 * i, s < 0 ? s * 32768 : s * 32767, true);
  }
  return out;
}

export function wavBase64(samples, sampleRate) {
  const bytes = wavBytes(samples, sampleRate);
  let text = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(text);
}
