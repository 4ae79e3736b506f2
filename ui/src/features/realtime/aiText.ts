// The answer text of an LLM token stream, assembled from its server-sent events: the first
// stream shape that yields a delta is kept for the rest of the stream.
import type { SseEvent } from '../../model/response';
import { parseEventJson } from './format';

type Obj = Record<string, unknown>;

/** An event as the live stream and the finished response both carry it. */
export type SseRecord = SseEvent;

const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** The value at a path of members and indexes; undefined when any step is missing. */
function at(o: unknown, ...path: (string | number)[]): unknown {
  let v = o;
  for (const step of path) {
    if (typeof step === 'number') {
      if (!Array.isArray(v)) return undefined;
      v = v[step];
    } else {
      if (!isObj(v)) return undefined;
      v = v[step];
    }
  }
  return v;
}

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export interface AiStreamShape {
  name: string;
  delta: (o: Obj, type: string) => string | undefined;
}

export const aiStreamShapes: AiStreamShape[] = [
  { name: 'OpenAI Chat Completions', delta: (o) => str(at(o, 'choices', 0, 'delta', 'content')) },
  {
    name: 'OpenAI Responses',
    delta: (o, t) => (t === 'response.output_text.delta' || o.type === 'response.output_text.delta' ? str(o.delta) : undefined),
  },
  {
    name: 'Anthropic Messages',
    delta: (o) => (o.type === 'content_block_delta' && at(o, 'delta', 'type') === 'text_delta' ? str(at(o, 'delta', 'text')) : undefined),
  },
  {
    name: 'Gemini',
    delta: (o) => {
      const parts = at(o, 'candidates', 0, 'content', 'parts');
      if (!Array.isArray(parts)) return undefined;
      return parts.map((p) => str(at(p, 'text')) ?? '').join('');
    },
  },
  { name: 'OpenAI Completions', delta: (o) => str(at(o, 'choices', 0, 'text')) },
  { name: 'Ollama', delta: (o) => str(at(o, 'message', 'content')) ?? str(o.response) },
  { name: 'Hugging Face TGI', delta: (o) => str(at(o, 'token', 'text')) },
];

/** The text an event adds under the first shape that reads it; nothing when none does. */
export function aiDelta(event: Pick<SseRecord, 'event'>, parsed: unknown): string | undefined {
  if (!isObj(parsed)) return undefined;
  for (const shape of aiStreamShapes) {
    const d = shape.delta(parsed, event.event);
    if (d !== undefined) return d;
  }
  return undefined;
}

export interface AiText {
  text: string;
  format: string;
  deltas: number;
  firstMs: number;
  lastMs: number;
  finish: string | null;
  inputTokens: number | null;
  outputTokens: number | null;
  model: string | null;
}

const firstPresent = (...values: unknown[]) => values.find((v) => v !== undefined && v !== null);

/**
 * A stream whose first this many JSON objects match no shape is no model's answer: the rest is
 * not read (a flood of a hundred thousand events is read on every draw otherwise).
 */
export const SHAPE_WITHIN_OBJECTS = 64;

/** The assembled answer of the events, or nothing when no shape gave a non-empty delta. */
export function aiText(events: readonly SseRecord[]): AiText | null {
  const out: AiText = { text: '', format: '', deltas: 0, firstMs: 0, lastMs: 0, finish: null, inputTokens: null, outputTokens: null, model: null };
  let shape: AiStreamShape | null = null;
  const parts: string[] = [];
  let objects = 0;
  for (const e of events) {
    if (e.comment) continue;
    const o = parseEventJson(e.data);
    if (!isObj(o)) continue;
    if (!shape && ++objects > SHAPE_WITHIN_OBJECTS) return null;
    let delta: string | undefined;
    if (shape) delta = shape.delta(o, e.event);
    else
      for (const s of aiStreamShapes) {
        delta = s.delta(o, e.event);
        if (delta !== undefined) {
          shape = s;
          break;
        }
      }
    if (delta) {
      parts.push(delta);
      if (out.deltas === 0) out.firstMs = e.atMs;
      out.deltas += 1;
      out.lastMs = e.atMs;
    }
    if (out.model === null) {
      const m = firstPresent(o.model, at(o, 'message', 'model'), at(o, 'response', 'model'), o.modelVersion);
      if (typeof m === 'string') out.model = m;
    }
    const finish = firstPresent(at(o, 'choices', 0, 'finish_reason'), at(o, 'delta', 'stop_reason'), at(o, 'candidates', 0, 'finishReason'), o.done_reason);
    if (finish !== undefined) out.finish = String(finish);
    const usage = firstPresent(o.usage, at(o, 'message', 'usage'), at(o, 'response', 'usage'), o.usageMetadata);
    if (usage !== undefined) {
      const input = firstPresent(at(usage, 'prompt_tokens'), at(usage, 'input_tokens'), at(usage, 'promptTokenCount'));
      if (typeof input === 'number') out.inputTokens = input;
      const output = firstPresent(at(usage, 'completion_tokens'), at(usage, 'output_tokens'), at(usage, 'candidatesTokenCount'));
      if (typeof output === 'number') out.outputTokens = output;
    }
    if (typeof o.prompt_eval_count === 'number') out.inputTokens = o.prompt_eval_count;
    if (typeof o.eval_count === 'number') out.outputTokens = o.eval_count;
  }
  if (!shape || out.deltas === 0) return null;
  out.text = parts.join('');
  out.format = shape.name;
  return out;
}
