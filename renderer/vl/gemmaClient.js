// The local model server's chat-completions interface: one streamed request per utterance
// (audio in, text out), transcription of a spoken answer, and plain text translation.
import { asrPrompt, textTranslationPrompt } from './prompt.js';
import { wavBase64 } from './wav.js';

export const CHAT_PATH = '/v1/chat/completions';
export const ASR_MAX_TOKENS = 120;
export const TEXT_MAX_TOKENS = 180;
const ERROR_BODY_CHARS = 200;

// The model answers at once, without a reasoning phase that would be slow or leave it empty.
const NO_THINKING = Object.freeze({ enable_thinking: false });

function firstChars(text, n) {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join('') : text;
}

async function statusError(res) {
  let body = '';
  try {
    body = await res.text();
  } catch {
    // the body is part of the message only when it can be read
  }
  return new Error(`llama-server ${res.status}: ${firstChars(body, ERROR_BODY_CHARS)}`);
}

function post(serverUrl, body, signal) {
  return globalThis.fetch(serverUrl + CHAT_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
}

// Server-sent events as text lines: UTF-8 is decoded across chunk borders and a line cut by a
// chunk border waits for the rest.
export class SseLines {
  constructor() {
    this.decoder = new TextDecoder('utf-8');
    this.rest = '';
  }

  push(bytes) {
    return this.split(this.rest + this.decoder.decode(bytes, { stream: true }));
  }

  end() {
    const lines = this.split(this.rest + this.decoder.decode());
    if (this.rest) lines.push(this.rest);
    this.rest = '';
    return lines;
  }

  split(text) {
    const lines = text.split('\n');
    this.rest = lines.pop();
    return lines;
  }
}

// The text piece carried by one event line, or null for lines that carry none.
export function sseDelta(line) {
  if (!line.startsWith('data:')) return null;
  const data = line.slice(5).trim();
  if (!data || data === '[DONE]') return null;
  const event = JSON.parse(data);
  const choice = event && Array.isArray(event.choices) ? event.choices[0] : null;
  const piece = choice && choice.delta ? choice.delta.content : null;
  return typeof piece === 'string' && piece ? piece : null;
}

export async function gemmaStream(serverUrl, prompt, wav, maxTokens, signal, onDelta) {
  const res = await post(serverUrl, {
    messages: [{
      role: 'user',
      content: [
        { type: 'text', text: prompt },
        { type: 'input_audio', input_audio: { data: wav, format: 'wav' } },
      ],
    }],
    temperature: 0,
    max_tokens: maxTokens,
    stream: true,
    chat_template_kwargs: NO_THINKING,
  }, signal);
  if (!res.ok || !res.body) throw await statusError(res);

  let answer = '';
  const lines = new SseLines();
  const take = (batch) => {
    for (const line of batch) {
      const piece = sseDelta(line);
      if (piece === null) continue;
      answer += piece;
      if (onDelta) onDelta(piece);
    }
  };
  const reader = res.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      take(lines.push(value));
    }
    take(lines.end());
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // a reader still busy after an abort
    }
  }
  return answer;
}

export async function gemmaTranscribe(serverUrl, samples, sampleRate, lang, signal) {
  const wav = wavBase64(samples, sampleRate);
  const text = await gemmaStream(serverUrl, asrPrompt(lang), wav, ASR_MAX_TOKENS, signal, null);
  return text.trim();
}

export async function gemmaTranslateText(serverUrl, text, sourceLang, targetLang, signal) {
  const res = await post(serverUrl, {
    messages: [{ role: 'user', content: textTranslationPrompt(text, sourceLang, targetLang) }],
    temperature: 0,
    max_tokens: TEXT_MAX_TOKENS,
    stream: false,
    chat_template_kwargs: NO_THINKING,
  }, signal);
  if (!res.ok) throw await statusError(res);
  const reply = await res.json();
  const choice = reply && Array.isArray(reply.choices) ? reply.choices[0] : null;
  const content = choice && choice.message ? choice.message.content : null;
  return typeof content === 'string' ? content.trim() : '';
}
