#!/usr/bin/env node
// A stand-in for the local model server, started by the program itself (LLAMA_SERVER_PATH).
// It takes the real command line, loads "model files" (they only have to exist), answers
// /health with 503 while loading and 200 after, and streams chat completions whose text is
// derived from the length of the request's audio, so tests can predict every line:
//   transcript  "Heard {ms} ms of speech" (English source) or "Nghe {ms} ms" (Vietnamese)
//   translation "Đã nghe {ms} ms giọng nói" (into Vietnamese) or "Heard {ms} ms of speech"
// Behaviour is chosen through the environment it inherits:
//   FAKE_LLAMA_LOAD_MS   loading time before /health answers 200 (default 300)
//   FAKE_LLAMA_START     "exit" (dies while loading), "flood" (floods both pipes while
//                        loading), "never" (never finishes loading)
//   FAKE_LLAMA_CHAT      comma-separated scenarios for successive chat requests (the last one
//                        repeats): "ok", "http500", "badjson", "nolabel", "slow", "cut"
//   FAKE_LLAMA_CHUNK_MS  pause between streamed pieces (default 0; "slow" uses 400)
//   FAKE_LLAMA_LOG       file that receives one JSON line per start and per request
//   FAKE_LLAMA_LIFETIME_MS  the fake stops by itself after this long (default 15 minutes)
import fs from 'node:fs';
import http from 'node:http';

const env = process.env;
const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : null;
};
const logFile = env.FAKE_LLAMA_LOG || '';
const record = (entry) => {
  if (logFile) fs.appendFileSync(logFile, `${JSON.stringify({ at: Date.now(), ...entry })}\n`);
};

const port = Number(opt('--port'));
const host = opt('--host') || '127.0.0.1';
record({ event: 'start', pid: process.pid, argv: args, cwd: process.cwd() });
for (const [flag, what] of [['-m', 'model'], ['--mmproj', 'mmproj']]) {
  const file = opt(flag);
  if (!file || !fs.existsSync(file)) {
    process.stderr.write(`error: failed to open ${what} file '${file}'\n`);
    process.exit(1);
  }
}
process.stdout.write('build: fake model server\r\n');
process.stderr.write(`main: loading model '${opt('-m')}'\n`);

const startMode = env.FAKE_LLAMA_START || '';
const loadMs = Number(env.FAKE_LLAMA_LOAD_MS ?? 300);
let loaded = false;

function writeAll(stream, data) {
  return new Promise((resolve) => {
    if (stream.write(data)) resolve();
    else stream.once('drain', resolve);
  });
}

// Far more than a pipe holds: a reader that stops early stalls this process, so it never
// becomes healthy. Holds a line that is not UTF-8 and a very long one.
async function flood() {
  const line = `${'x'.repeat(200)}\n`;
  const block = line.repeat(1000);
  for (let i = 0; i < 40; i++) {
    await writeAll(process.stdout, block);
    await writeAll(process.stderr, block);
  }
  await writeAll(process.stderr, Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0x0a]));
  await writeAll(process.stdout, `${'y'.repeat(1 << 20)}\n`);
  await writeAll(process.stderr, 'fake: flood done\n');
}

if (startMode === 'exit') {
  setTimeout(() => {
    for (let i = 1; i <= 45; i++) process.stderr.write(`fake: loading tensor ${i}\n`);
    process.stderr.write('fake: out of device memory\n');
    process.exit(3);
  }, Math.min(loadMs, 200));
} else if (startMode !== 'never') {
  const ready = () => {
    setTimeout(() => {
      loaded = true;
      process.stderr.write('main: server is listening\n');
    }, loadMs);
  };
  if (startMode === 'flood') flood().then(ready);
  else ready();
}

const chatPlan = (env.FAKE_LLAMA_CHAT || 'ok').split(',').map((s) => s.trim());
let chatCount = 0;
const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

function audioMs(b64) {
  const wav = Buffer.from(b64 || '', 'base64');
  if (wav.length < 44 || wav.toString('latin1', 0, 4) !== 'RIFF') return 0;
  const rate = wav.readUInt32LE(24);
  const bytes = wav.readUInt32LE(40);
  return rate ? Math.round((bytes / 2 / rate) * 1000) : 0;
}

const lang = (name) => (name === 'Vietnamese' ? 'vi' : 'en');
const said = (src, ms) => (src === 'vi' ? `Nghe ${ms} ms` : `Heard ${ms} ms of speech`);
const translated = (dst, ms) => (dst === 'vi' ? `Đã nghe ${ms} ms giọng nói` : `Heard ${ms} ms of speech`);

// The reply the model would give, and how it is to be sent.
function chatReply(body, scenario) {
  const content = body?.messages?.[0]?.content;
  if (typeof content === 'string') {
    const m = /into natural (\w+)\./.exec(content);
    const sentence = content.split('\n\n').slice(1).join('\n\n');
    return `${lang(m && m[1]) === 'vi' ? 'Bản dịch' : 'Translation'}: ${sentence}`;
  }
  const parts = Array.isArray(content) ? content : [];
  const prompt = parts.find((p) => p.type === 'text')?.text || '';
  const ms = audioMs(parts.find((p) => p.type === 'input_audio')?.input_audio?.data);
  const src = lang((/speech segment in (\w+)/.exec(prompt) || [])[1]);
  const label = /output the string '(\w+): '/.exec(prompt);
  if (!label) return said(src, ms);
  const dst = lang(label[1]);
  if (scenario === 'nolabel') return translated(dst, ms);
  return `${said(src, ms)}\n${label[1]}: ${translated(dst, ms)}`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const event = (obj) => `data: ${typeof obj === 'string' ? obj : JSON.stringify(obj)}\n\n`;
const piece = (content) => ({ choices: [{ index: 0, delta: { content }, finish_reason: null }] });

async function streamReply(res, text, scenario) {
  res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const chars = Array.from(text);
  const pieces = [];
  for (let i = 0; i < chars.length; i += 5) pieces.push(chars.slice(i, i + 5).join(''));
  const pause = scenario === 'slow' ? 400 : Number(env.FAKE_LLAMA_CHUNK_MS || 0);
  const out = [event({ choices: [{ index: 0, delta: { role: 'assistant' } }] })];
  pieces.forEach((p, i) => {
    if (scenario === 'badjson' && i === 2) out.push('data: {"choices": [oops\n\n');
    out.push(event(piece(p)));
  });
  if (scenario === 'cut') {
    res.write(out.slice(0, 4).join(''));
    await sleep(50);
    res.socket.destroy();
    return;
  }
  out.push(event({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }), event('[DONE]'));
  if (!pause) {
    res.end(out.join(''));
    return;
  }
  for (const chunk of out) {
    if (res.destroyed) return;
    res.write(chunk);
    await sleep(pause);
  }
  res.end();
}

const server = http.createServer((req, res) => {
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    res.end();
    return;
  }
  if (req.method === 'GET' && req.url === '/health') {
    record({ event: 'health', loaded });
    if (loaded) {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end('{"status":"ok"}');
    } else {
      res.writeHead(503, { ...cors, 'Content-Type': 'application/json' });
      res.end('{"error":{"code":503,"message":"Loading model","type":"unavailable_error"}}');
    }
    return;
  }
  if (req.method === 'POST' && req.url === '/v1/chat/completions') {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const scenario = chatPlan[Math.min(chatCount, chatPlan.length - 1)];
      chatCount++;
      let body = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        res.writeHead(400, cors);
        res.end('{"error":{"code":400,"message":"bad json"}}');
        return;
      }
      const parts = Array.isArray(body?.messages?.[0]?.content) ? body.messages[0].content : [];
      const audio = parts.find((p) => p.type === 'input_audio')?.input_audio;
      record({
        event: 'chat',
        scenario,
        keys: Object.keys(body),
        prompt: typeof body?.messages?.[0]?.content === 'string'
          ? body.messages[0].content
          : parts.find((p) => p.type === 'text')?.text,
        audioMs: audio ? audioMs(audio.data) : null,
        audioFormat: audio?.format ?? null,
        max_tokens: body.max_tokens,
        temperature: body.temperature,
        stream: body.stream,
        chat_template_kwargs: body.chat_template_kwargs,
      });
      if (!loaded) {
        res.writeHead(503, cors);
        res.end('{"error":{"code":503,"message":"Loading model"}}');
        return;
      }
      if (scenario === 'http500') {
        res.writeHead(500, { ...cors, 'Content-Type': 'application/json' });
        res.end('{"error":{"code":500,"message":"fake: failed to process the audio input","type":"server_error"}}');
        return;
      }
      const text = chatReply(body, scenario);
      if (body.stream) {
        streamReply(res, text, scenario);
      } else {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: text } }] }));
      }
    });
    return;
  }
  res.writeHead(404, cors);
  res.end('{"error":{"code":404,"message":"File Not Found"}}');
});

server.listen(port, host, () => {
  process.stdout.write(`main: HTTP server listening on ${host}:${port}\n`);
});
server.on('error', (e) => {
  process.stderr.write(`error: ${e.message}\n`);
  process.exit(1);
});

const stop = () => process.exit(0);
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
setTimeout(stop, Number(env.FAKE_LLAMA_LIFETIME_MS || 15 * 60 * 1000)).unref();
