import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import {
  CHAT_PATH, SseLines, gemmaStream, gemmaTranscribe, gemmaTranslateText,
} from '../../renderer/vl/gemmaClient.js';
import { asrPrompt, callPrompt, translationLabel } from '../../renderer/vl/prompt.js';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

const enc = new TextEncoder();

function streamOf(chunks) {
  return new ReadableStream({
    start(c) {
      for (const ch of chunks) c.enqueue(ch);
      c.close();
    },
  });
}

// Answers every request with `respond(url, init)` and keeps what was asked.
function fakeFetch(respond) {
  const calls = [];
  globalThis.fetch = async (url, init) => {
    calls.push({ url, init, body: JSON.parse(init.body) });
    return respond(url, init);
  };
  return calls;
}

const sse = (events) => events.map((e) => `data: ${typeof e === 'string' ? e : JSON.stringify(e)}\n\n`).join('');
const delta = (content) => ({ choices: [{ index: 0, delta: { content } }] });

const REPLY = sse([
  { choices: [{ index: 0, delta: { role: 'assistant' } }] },
  delta('Xin chào'),
  delta(''),
  delta(' anh\nVietnamese:'),
  delta(' Tôi đang bận 🙂'),
  '[DONE]',
]);

describe('gemmaStream', () => {
  test('posts the utterance as a streamed chat request', async () => {
    const calls = fakeFetch(() => new Response(sse([delta('ok')]), { status: 200 }));
    const signal = new AbortController().signal;
    const answer = await gemmaStream('http://127.0.0.1:8089', 'PROMPT', 'UklGRg==', 200, signal, null);
    assert.equal(answer, 'ok');
    const [c] = calls;
    assert.equal(c.url, 'http://127.0.0.1:8089/v1/chat/completions');
    assert.equal(c.init.method, 'POST');
    assert.deepEqual(c.init.headers, { 'Content-Type': 'application/json' });
    assert.equal(c.init.signal, signal);
    assert.equal(c.init.body, JSON.stringify({
      messages: [{
        role: 'user',
        content: [
          { type: 'text', text: 'PROMPT' },
          { type: 'input_audio', input_audio: { data: 'UklGRg==', format: 'wav' } },
        ],
      }],
      temperature: 0,
      max_tokens: 200,
      stream: true,
      chat_template_kwargs: { enable_thinking: false },
    }));
  });

  test('the same reply read in chunks cut anywhere: inside a character, a line or a prefix', async () => {
    const bytes = enc.encode(REPLY.replaceAll('\n\n', '\r\n\r\n'));
    const cuts = [];
    for (let at = 1; at < bytes.length; at++) cuts.push([bytes.subarray(0, at), bytes.subarray(at)]);
    cuts.push(Array.from(bytes, (b) => Uint8Array.of(b)));
    for (const chunks of cuts) {
      fakeFetch(() => new Response(streamOf(chunks), { status: 200 }));
      const pieces = [];
      const answer = await gemmaStream('http://x', 'p', 'w', 200, undefined, (p) => pieces.push(p));
      assert.equal(answer, 'Xin chào anh\nVietnamese: Tôi đang bận 🙂');
      assert.deepEqual(pieces, ['Xin chào', ' anh\nVietnamese:', ' Tôi đang bận 🙂']);
    }
  });

  test('a last event without its closing line feed still counts', async () => {
    fakeFetch(() => new Response(`data: ${JSON.stringify(delta('a'))}\n\ndata: ${JSON.stringify(delta('b'))}`));
    assert.equal(await gemmaStream('http://x', 'p', 'w', 200), 'ab');
  });

  test('failures: the status with the start of its body, no body, a data line that is not JSON', async () => {
    const long = 'é'.repeat(250);
    const cases = [
      [() => new Response(long, { status: 500 }), `llama-server 500: ${'é'.repeat(200)}`],
      [() => new Response('loading', { status: 503 }), 'llama-server 503: loading'],
      [() => new Response(null, { status: 200 }), 'llama-server 200: '],
      [() => new Response(`${sse([delta('a')])}data: {not json\n\n`), /JSON/],
    ];
    for (const [respond, want] of cases) {
      fakeFetch(respond);
      const seen = [];
      await assert.rejects(gemmaStream('http://x', 'p', 'w', 200, undefined, (p) => seen.push(p)),
        (e) => (typeof want === 'string' ? e.message === want : want.test(e.message)));
    }
  });

  test('an abort ends the request with an abort error', async () => {
    const ctl = new AbortController();
    globalThis.fetch = (url, init) => new Promise((resolve, reject) => {
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    const p = gemmaStream('http://x', 'p', 'w', 200, ctl.signal, null);
    ctl.abort();
    await assert.rejects(p, { name: 'AbortError' });
  });
});

describe('gemmaTranscribe and gemmaTranslateText', () => {
  test('transcription sends the samples as WAV at their rate with the transcription prompt', async () => {
    const calls = fakeFetch(() => new Response(sse([delta('  một hai ba \n')])));
    const text = await gemmaTranscribe('http://127.0.0.1:1', new Float32Array(8000), 8000, 'vi');
    assert.equal(text, 'một hai ba');
    const { body } = calls[0];
    assert.equal(body.max_tokens, 120);
    assert.equal(body.stream, true);
    assert.equal(body.messages[0].content[0].text, asrPrompt('vi'));
    const wav = Buffer.from(body.messages[0].content[1].input_audio.data, 'base64');
    assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
    assert.equal(wav.readUInt32LE(24), 8000);
    assert.equal(wav.length, 44 + 16000);
  });

  test('text translation is one plain request; its answer is trimmed, or empty', async () => {
    const cases = [
      [{ choices: [{ message: { content: '  Tôi bận.\n' } }] }, 'Tôi bận.'],
      [{ choices: [] }, ''],
      [{ choices: [{ message: { content: null } }] }, ''],
    ];
    for (const [reply, want] of cases) {
      const calls = fakeFetch(() => Response.json(reply));
      assert.equal(await gemmaTranslateText('http://h', 'I am busy.', 'en', 'vi'), want);
      assert.equal(calls[0].url, `http://h${CHAT_PATH}`);
      assert.equal(calls[0].init.body, JSON.stringify({
        messages: [{
          role: 'user',
          content: 'Translate the following English sentence into natural Vietnamese. Output only the translation, nothing else.\n\nI am busy.',
        }],
        temperature: 0,
        max_tokens: 180,
        stream: false,
        chat_template_kwargs: { enable_thinking: false },
      }));
    }
    const calls = fakeFetch(() => Response.json({ choices: [{ message: { content: 'x' } }] }));
    await gemmaTranslateText('http://h', 'Em bận', 'vi', 'en');
    assert.match(calls[0].body.messages[0].content, /^Translate the following Vietnamese sentence into natural English\./);
    fakeFetch(() => new Response('model not loaded', { status: 503 }));
    await assert.rejects(gemmaTranslateText('http://h', 'x', 'en', 'vi'), { message: 'llama-server 503: model not loaded' });
  });
});

describe('prompts', () => {
  test('labels and the two call prompts', () => {
    assert.equal(translationLabel('vi'), 'Vietnamese:');
    assert.equal(translationLabel('en'), 'English:');
    assert.equal(asrPrompt('en'), 'Transcribe the following speech segment in English into English text. '
      + 'Only output the transcription, with no newlines. When transcribing numbers, write the digits, i.e. '
      + 'write 1.7 and not one point seven, and write 3 instead of three.');
    assert.equal(callPrompt('en', 'vi', 'chị'), 'Transcribe the following speech segment in English, then '
      + 'translate it into Vietnamese. This is one side of a business phone call. Translate into natural spoken '
      + "Vietnamese. In Vietnamese, address the listener as 'chị' (never 'bạn') and refer to the speaker as 'tôi'. "
      + 'When formatting the answer, first output the transcription in English, then one newline, then output '
      + "the string 'Vietnamese: ', then the translation in Vietnamese.");
    assert.equal(callPrompt('vi', 'en', 'anh'), 'Transcribe the following speech segment in Vietnamese, then '
      + 'translate it into English. This is one side of a business phone call. Keep who is speaking: in '
      + "Vietnamese the speaker calls themself 'em', 'tôi' or 'mình', and calls the listener 'anh' or 'chị'. "
      + "So 'em đang bận' means 'I am busy', and 'anh có bận không' means 'are you busy'. Translate every detail, "
      + 'including days, dates, numbers and amounts. When formatting the answer, first output the transcription '
      + "in Vietnamese, then one newline, then output the string 'English: ', then the translation in English.");
  });
});

test('SseLines keeps an unfinished line for the next chunk', () => {
  const s = new SseLines();
  assert.deepEqual(s.push(enc.encode('data: a\nda')), ['data: a']);
  assert.deepEqual(s.push(enc.encode('ta: b\n')), ['data: b']);
  assert.deepEqual(s.end(), []);
});
