// The heavy work on whole bodies, as jobs that the code worker runs for large texts and the
// page runs in place for small ones. No Preact and no DOM here: the worker imports this too.
import { diffKinds } from './diff';
import { foldRanges, type FoldRange } from './foldRanges';
import { lineStarts } from './lines';
import type { Language } from './language';
import { prettyMarkup } from './markup';

export type CodeJob =
  | { kind: 'fold'; text: string; lang: Language }
  | { kind: 'prettyJson'; text: string }
  /** `keep`: the worker keeps the body and its pretty text under these names for `foldKept`. */
  | { kind: 'prettyJsonLines'; text: string; keep?: { text: string; pretty: string } }
  /** Fold ranges of a text the worker kept; null when it no longer has it (or no worker runs). */
  | { kind: 'foldKept'; key: string; lang: Language }
  /** The worker drops the texts it kept under these names: no view shows them any more. */
  | { kind: 'forget'; keys: string[] }
  | { kind: 'sortedJson'; text: string }
  | { kind: 'prettyMarkup'; text: string; html: boolean }
  | { kind: 'diff'; oldText: string; newText: string };

export interface CodeJobResult {
  /** Fold ranges packed five numbers each: start, end, depth, items, closer (0 or 1). */
  fold: Int32Array;
  /** The parsed value written with two-space indentation; null when the text is not JSON. */
  prettyJson: string | null;
  /** The same with where its lines start (`lineStarts`), so the page need not scan it. */
  prettyJsonLines: { text: string; starts: Uint32Array } | null;
  foldKept: Int32Array | null;
  forget: null;
  /** The same with the members of every object sorted by name (code-unit order). */
  sortedJson: string | null;
  prettyMarkup: string | null;
  /** One kind per diff entry (see diff.ts). */
  diff: Uint8Array;
}

export function packRanges(ranges: readonly FoldRange[]): Int32Array {
  const out = new Int32Array(ranges.length * 5);
  ranges.forEach((r, k) => out.set([r.start, r.end, r.depth, r.items, r.closer ? 1 : 0], k * 5));
  return out;
}

export function unpackRanges(packed: Int32Array): FoldRange[] {
  const out: FoldRange[] = [];
  for (let k = 0; k + 4 < packed.length; k += 5)
    out.push({ start: packed[k], end: packed[k + 1], depth: packed[k + 2], items: packed[k + 3], closer: packed[k + 4] === 1 });
  return out;
}

export function prettyJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

// Written by hand: an object built with sorted keys would still list integer-like keys first.
function writeSorted(v: unknown, indent: string, out: string[]): void {
  if (v === null || typeof v !== 'object') {
    out.push(JSON.stringify(v));
    return;
  }
  const inner = indent + '  ';
  if (Array.isArray(v)) {
    if (v.length === 0) return void out.push('[]');
    out.push('[\n');
    v.forEach((x, i) => {
      out.push(inner);
      writeSorted(x, inner, out);
      out.push(i + 1 < v.length ? ',\n' : '\n');
    });
    out.push(indent, ']');
    return;
  }
  const keys = Object.keys(v).sort();
  if (keys.length === 0) return void out.push('{}');
  out.push('{\n');
  keys.forEach((k, i) => {
    out.push(inner, JSON.stringify(k), ': ');
    writeSorted((v as Record<string, unknown>)[k], inner, out);
    out.push(i + 1 < keys.length ? ',\n' : '\n');
  });
  out.push(indent, '}');
}

/** The JSON text with the members of every object sorted by name, two-space indentation; null when not JSON. */
export function sortedJson(text: string): string | null {
  try {
    const out: string[] = [];
    writeSorted(JSON.parse(text), '', out);
    return out.join('');
  } catch {
    return null;
  }
}

export function runJob<J extends CodeJob>(job: J): CodeJobResult[J['kind']] {
  type R = CodeJobResult[J['kind']];
  switch (job.kind) {
    case 'fold':
      return packRanges(foldRanges(job.text.split('\n'), job.lang)) as R;
    case 'prettyJson':
      return prettyJson(job.text) as R;
    case 'foldKept':
    case 'forget':
      return null as R;
    case 'prettyJsonLines': {
      const text = prettyJson(job.text);
      return (text === null ? null : { text, starts: lineStarts(text) }) as R;
    }
    case 'sortedJson':
      return sortedJson(job.text) as R;
    case 'prettyMarkup':
      return prettyMarkup(job.text, job.html) as R;
    case 'diff':
      return diffKinds(job.oldText.split('\n'), job.newText.split('\n')) as R;
  }
  throw new Error('unknown job');
}
