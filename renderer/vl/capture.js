// The page's sound sources: the other side of the call (system sound captured by the
// program) and the microphone.
import { pcmTrack } from './pcmTrack.js';

export const ONLINE_RATE = 24000;
export const OFFLINE_RATE = 16000;

export async function getSystemAudioTrack(bridge, online) {
  const rate = online ? ONLINE_RATE : OFFLINE_RATE;
  const fed = await pcmTrack(rate);
  // Automated runs feed a known file through the same path (the program allows it only in
  // its test mode).
  const testFile = globalThis.__VL_TEST_AUDIO__;
  const file = typeof testFile === 'string' && testFile ? testFile : null;
  const onSamples = (samples) => fed.node.port.postMessage(samples, [samples.buffer]);
  try {
    await bridge.startStream(file ? 'file' : 'system', rate, file, onSamples);
  } catch (e) {
    await fed.ctx.close().catch(() => {});
    throw e;
  }
  const stopTrack = fed.track.stop.bind(fed.track);
  fed.track.stop = () => {
    stopTrack();
    fed.ctx.close().catch(() => {});
  };
  return fed.track;
}

export async function getMicTrack(deviceId) {
  const audio = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  if (deviceId) audio.deviceId = { exact: deviceId };
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio });
    return stream.getAudioTracks()[0];
  } catch (e) {
    const err = new Error('vl.err.mic');
    err.msg = (e && (e.message || e.name)) || String(e);
    throw err;
  }
}

export async function listMics() {
  // Device names show only once microphone access has been granted.
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true });
    s.getTracks().forEach((t) => t.stop());
  } catch (e) {
    // No microphone or no permission: the list is still asked for.
  }
  const all = await navigator.mediaDevices.enumerateDevices();
  return all.filter((d) => d.kind === 'audioinput');
}
