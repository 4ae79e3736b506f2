import { describe, expect, it } from 'vitest';
import type { LiveEvent } from '../../model/realtime';
import { aiText, SHAPE_WITHIN_OBJECTS } from './aiText';

let clock = 0;
const ev = (data: unknown, event = 'message'): LiveEvent => ({ event, data: typeof data === 'string' ? data : JSON.stringify(data), comment: false, atMs: (clock += 10) });

const fixtures: [string, LiveEvent[], Partial<NonNullable<ReturnType<typeof aiText>>>][] = [
  [
    'OpenAI Chat Completions',
    [
      ev({ model: 'gpt-x', choices: [{ delta: { role: 'assistant' }, finish_reason: null }] }),
      ev({ choices: [{ delta: { content: 'Hel' }, finish_reason: null }] }),
      ev({ choices: [{ delta: { content: 'lo' }, finish_reason: 'stop' }], usage: { prompt_tokens: 5, completion_tokens: 2 } }),
      ev('[DONE]'),
    ],
    { text: 'Hello', deltas: 2, finish: 'stop', inputTokens: 5, outputTokens: 2, model: 'gpt-x' },
  ],
  [
    'OpenAI Responses',
    [
      ev({ type: 'response.output_text.delta', delta: 'Hi' }, 'response.output_text.delta'),
      ev({ delta: ' there' }, 'response.output_text.delta'),
      ev({ type: 'response.completed', response: { model: 'm', usage: { input_tokens: 3, output_tokens: 4 } } }, 'response.completed'),
    ],
    { text: 'Hi there', deltas: 2, model: 'm', inputTokens: 3, outputTokens: 4 },
  ],
  [
    'Anthropic Messages',
    [
      ev({ type: 'message_start', message: { model: 'claude', usage: { input_tokens: 9 } } }, 'message_start'),
      ev({ type: 'content_block_delta', delta: { type: 'text_delta', text: 'Bon' } }, 'content_block_delta'),
      ev({ type: 'content_block_delta', delta: { type: 'text_delta', text: 'jour' } }, 'content_block_delta'),
      ev({ type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 2 } }, 'message_delta'),
    ],
    { text: 'Bonjour', deltas: 2, finish: 'end_turn', model: 'claude', inputTokens: 9, outputTokens: 2 },
  ],
  [
    'Gemini',
    [
      ev({ candidates: [{ content: { parts: [{ text: 'a' }, { inlineData: {} }, { text: 'b' }] } }], modelVersion: 'gem' }),
      ev({ candidates: [{ content: { parts: [{ text: 'c' }] }, finishReason: 'STOP' }], usageMetadata: { promptTokenCount: 1, candidatesTokenCount: 3 } }),
    ],
    { text: 'abc', deltas: 2, finish: 'STOP', model: 'gem', inputTokens: 1, outputTokens: 3 },
  ],
  ['OpenAI Completions', [ev({ choices: [{ text: 'x' }] }), ev({ choices: [{ text: 'y', finish_reason: 'length' }] })], { text: 'xy', finish: 'length' }],
  [
    'Ollama',
    [ev({ model: 'llama', message: { content: 'ok' } }), ev({ model: 'llama', message: { content: '' }, done_reason: 'stop', prompt_eval_count: 7, eval_count: 1 })],
    { text: 'ok', deltas: 1, finish: 'stop', inputTokens: 7, outputTokens: 1, model: 'llama' },
  ],
  ['Hugging Face TGI', [ev({ token: { text: 'T' } }), ev({ token: { text: 'GI' } })], { text: 'TGI', deltas: 2 }],
];

describe('aiText', () => {
  it.each(fixtures)('reads the %s shape', (name, events, expected) => {
    const out = aiText(events);
    expect(out).not.toBeNull();
    expect(out!.format).toBe(name);
    expect(out).toMatchObject(expected);
    expect(out!.firstMs).toBeLessThanOrEqual(out!.lastMs);
  });

  it('keeps the first shape it found for the rest of the stream', () => {
    const out = aiText([ev({ token: { text: 'a' } }), ev({ choices: [{ delta: { content: 'b' } }] }), ev({ token: { text: 'c' } })]);
    expect(out?.text).toBe('ac');
  });

  it('gives nothing for comments, plain text and streams without deltas', () => {
    expect(aiText([{ event: 'message', data: '{"token":{"text":"x"}}', comment: true, atMs: 1 }])).toBeNull();
    expect(aiText([ev('hello'), ev({ a: 1 })])).toBeNull();
    expect(aiText([ev({ choices: [{ delta: { content: '' } }] })])).toBeNull();
  });

  it('gives a stream up once its first objects match no shape, without reading the rest', () => {
    const plain = (n: number) => Array.from({ length: n }, (_, i) => ev({ n: i }));
    const delta = ev({ choices: [{ delta: { content: 'late' } }] });
    expect(aiText([...plain(SHAPE_WITHIN_OBJECTS - 1), delta])?.text).toBe('late');
    expect(aiText([...plain(SHAPE_WITHIN_OBJECTS), delta])).toBeNull();
    const unread = { event: 'message', comment: false, atMs: 0, get data(): string { throw new Error('read past the bound'); } };
    expect(aiText([...plain(SHAPE_WITHIN_OBJECTS + 1), unread])).toBeNull();
  });
});
