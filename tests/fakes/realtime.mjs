// A stand-in for the realtime translation service, bound to 127.0.0.1 only:
// - plain HTTP: the client-secret endpoint the program calls (records method, headers, raw body);
// - HTTPS with a throw-away certificate: the call endpoint the page posts its SDP offer to,
//   answered by a werift peer (opus only, loopback candidates only) that accepts the
//   "oai-events" data channel and sends transcript and translation deltas derived from the
//   voice it really received (the RTP audio-level extension: silence also sends 50 packets/s).
// It closes itself after `lifetimeMs`. Run as a program it prints its ports as one JSON line.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const werift = require('werift');

const AUDIO_LEVEL_URI = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level';
const SECRET_PATH = '/v1/realtime/translations/client_secrets';
const CALLS_PATH = '/v1/realtime/translations/calls';
// Audio level is −dBov (0 loudest, 127 silence); a fed track of zeros reports 127.
const VOICED_LEVEL = 60;
const PACKET_MS = 20;
const WORD_EVERY_PACKETS = 5;
const RUN_END_PACKETS = 15;
const WORDS = ['hello', 'this', 'is', 'a', 'short', 'test', 'of', 'live', 'translation', 'today'];

// werift 0.24.4 resets the record counter to 0 after sending Finished in epoch 1, so its first
// application records reuse the Finished record's number and Chromium drops one as a replay.
// Keep counting past the Finished record instead.
function patchDtlsRecordNumbers() {
  const root = path.dirname(require.resolve('werift'));
  const dtlsDir = path.resolve(root, '../../dtls/src/flight');
  for (const file of ['client/flight5.js', 'server/flight6.js']) {
    const mod = require(path.join(dtlsDir, file));
    const Flight = mod.Flight5 || mod.Flight6;
    const proto = Flight.prototype;
    if (proto.__recordPatch) continue;
    const original = proto.sendFinished;
    proto.sendFinished = function patchedSendFinished(...args) {
      const used = this.dtls.recordSequenceNumber + 1;
      const out = original.apply(this, args);
      if (this.dtls.recordSequenceNumber === 0) this.dtls.recordSequenceNumber = used;
      return out;
    };
    proto.__recordPatch = true;
  }
}
patchDtlsRecordNumbers();

export function makeCertificate(dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vl-fake-cert-'))) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=api.openai.com', '-addext', 'subjectAltName=DNS:api.openai.com'],
  { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert), dir };
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
};

// Only loopback candidates go into the answer: the browser finds us there.
export function loopbackOnly(sdp) {
  return sdp.split('\r\n').filter((l) => !l.startsWith('a=candidate:') || / 127\.0\.0\.1 /.test(l)).join('\r\n');
}

function extmapId(sdp, uri) {
  const m = sdp.match(new RegExp(`a=extmap:(\\d+)(?:/\\w+)? ${uri.replace(/[.:]/g, '\\$&')}`));
  return m ? Number(m[1]) : null;
}

// One accepted call: its peer, its data channel and what it heard.
class Call {
  constructor(fake, id) {
    this.fake = fake;
    this.id = id;
    this.pc = null;
    this.channel = null;
    this.levelId = null;
    this.packets = 0;
    this.voicedPackets = 0;
    this.words = 0;
    this.firstVoicedAt = null;
    this.run = { voiced: 0, silent: 0, words: 0, active: false };
    this.sent = [];
    this.received = [];
    this.closed = false;
  }

  send(msg) {
    if (!this.channel || this.channel.readyState !== 'open') return false;
    this.channel.send(JSON.stringify(msg));
    this.sent.push({ at: Date.now(), ...msg });
    return true;
  }

  onRtp(rtp) {
    this.packets++;
    const ext = (rtp.header.extensions || []).find((e) => e.id === this.levelId);
    const level = ext && ext.payload && ext.payload.length ? ext.payload[0] & 0x7f : 127;
    const run = this.run;
    if (level <= VOICED_LEVEL) {
      this.voicedPackets++;
      if (this.firstVoicedAt === null) this.firstVoicedAt = Date.now();
      run.active = true;
      run.voiced++;
      run.silent = 0;
      if (run.voiced % WORD_EVERY_PACKETS === 1) {
        const word = WORDS[this.words++ % WORDS.length];
        this.send({ type: 'session.input_transcript.delta', delta: (run.words++ ? ' ' : '') + word });
      }
    } else if (run.active) {
      run.silent++;
      if (run.silent >= RUN_END_PACKETS) this.endRun();
    }
  }

  // The translation of a stretch of voice names how much voice was heard.
  endRun() {
    const run = this.run;
    if (!run.active) return;
    const ms = run.voiced * PACKET_MS;
    this.run = { voiced: 0, silent: 0, words: 0, active: false };
    const text = `Đã nghe ${ms} ms giọng nói, ${run.words} từ.`;
    for (const piece of [text.slice(0, 8), text.slice(8)]) {
      this.send({ type: 'session.output_transcript.delta', delta: piece });
    }
  }

  onMessage(data) {
    let msg;
    try {
      msg = JSON.parse(String(data));
    } catch {
      msg = { raw: String(data) };
    }
    this.received.push({ at: Date.now(), ...msg });
    if (msg.type === 'session.close') {
      this.endRun();
      if (!this.fake.options.ignoreClose) this.send({ type: 'session.closed' });
    }
  }

  async close() {
    this.closed = true;
    try {
      await this.pc?.close();
    } catch {
      // already closed
    }
  }
}

export async function startRealtimeFake(options = {}) {
  const opts = { lifetimeMs: 300_000, secret: 'ek_fake_secret', ...options };
  const tls = opts.tls || makeCertificate();
  const fake = {
    options: opts,
    secretRequests: [],
    callRequests: [],
    calls: [],
    // Refuse calls with this status (e.g. 401) while set.
    refuse: opts.refuse || null,
    sendError(message) {
      for (const c of this.calls) c.send(message === undefined ? { type: 'error' } : { type: 'error', error: { message } });
    },
    get openCalls() {
      return this.calls.filter((c) => c.channel && c.channel.readyState === 'open');
    },
  };

  const secretServer = http.createServer(async (req, res) => {
    const body = await readBody(req);
    fake.secretRequests.push({ at: Date.now(), method: req.method, url: req.url, headers: req.headers, body });
    if (req.method !== 'POST' || req.url !== SECRET_PATH) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ value: opts.secret, expires_at: Math.floor(Date.now() / 1000) + 60 }));
  });

  const callServer = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    const body = await readBody(req);
    const record = { at: Date.now(), method: req.method, url: req.url, headers: req.headers, body };
    fake.callRequests.push(record);
    if (req.method !== 'POST' || req.url !== CALLS_PATH) {
      res.writeHead(404, cors).end();
      return;
    }
    if (fake.refuse) {
      const detail = JSON.stringify({ error: { message: 'Invalid client secret. '.repeat(30), type: 'invalid_request_error' } });
      res.writeHead(fake.refuse, { ...cors, 'Content-Type': 'application/json' }).end(detail);
      return;
    }
    try {
      const answer = await answerCall(fake, body);
      res.writeHead(201, { ...cors, 'Content-Type': 'application/sdp' }).end(answer);
    } catch (e) {
      res.writeHead(500, { ...cors, 'Content-Type': 'text/plain' }).end(String(e && e.stack ? e.stack : e));
    }
  });

  await Promise.all([
    new Promise((r) => secretServer.listen(0, '127.0.0.1', r)),
    new Promise((r) => callServer.listen(0, '127.0.0.1', r)),
  ]);

  let closing = null;
  fake.close = () => {
    if (!closing) {
      closing = (async () => {
        clearTimeout(lifetime);
        await Promise.all(fake.calls.map((c) => c.close()));
        secretServer.closeAllConnections?.();
        callServer.closeAllConnections?.();
        await Promise.all([
          new Promise((r) => secretServer.close(r)),
          new Promise((r) => callServer.close(r)),
        ]);
      })();
    }
    return closing;
  };
  // Never outlives a forgotten test.
  const lifetime = setTimeout(() => fake.close(), opts.lifetimeMs);
  lifetime.unref();

  fake.secretPort = secretServer.address().port;
  fake.callPort = callServer.address().port;
  fake.secretUrl = `http://127.0.0.1:${fake.secretPort}${SECRET_PATH}`;
  return fake;
}

async function answerCall(fake, offer) {
  const call = new Call(fake, fake.calls.length + 1);
  fake.calls.push(call);
  const pc = new werift.RTCPeerConnection({
    codecs: {
      audio: [new werift.RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2 })],
      video: [],
    },
    headerExtensions: { audio: [werift.useAudioLevelIndication()], video: [] },
    iceServers: [],
    iceUseIpv6: false,
    iceAdditionalHostAddresses: ['127.0.0.1'],
  });
  call.pc = pc;
  pc.onDataChannel.subscribe((channel) => {
    if (channel.label !== 'oai-events') return;
    call.channel = channel;
    channel.onMessage.subscribe((data) => call.onMessage(data));
  });
  pc.onTrack.subscribe((track) => {
    track.onReceiveRtp.subscribe((rtp) => call.onRtp(rtp));
  });
  await pc.setRemoteDescription({ type: 'offer', sdp: offer });
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  if (pc.iceGatheringState !== 'complete') {
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 3000);
      pc.iceGatheringStateChange.subscribe((s) => {
        if (s === 'complete') {
          clearTimeout(timer);
          resolve();
        }
      });
    });
  }
  const sdp = loopbackOnly(pc.localDescription.sdp);
  call.levelId = extmapId(sdp, AUDIO_LEVEL_URI);
  call.answer = sdp;
  return sdp;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const fake = await startRealtimeFake({ lifetimeMs: Number(process.env.FAKE_LIFETIME_MS || 300_000) });
  process.stdout.write(`${JSON.stringify({ secretUrl: fake.secretUrl, callPort: fake.callPort })}\n`);
  process.stdin.on('end', () => fake.close().then(() => process.exit(0)));
  process.stdin.resume();
}
