// The fold state of one text: its lines, its ranges by start line, the collapsed starts and the
// operations on them. Pure functions; the hook in useFoldState.ts holds the state.
import { type FoldRange } from './foldRanges';
import type { Language } from './language';
import type { Lines } from './lines';

export type FoldLanguage = Language;

export interface FoldState {
  lang: FoldLanguage;
  /** The text split at line feeds. */
  lines: Lines;
  ranges: ReadonlyMap<number, FoldRange>;
  collapsed: ReadonlySet<number>;
  toggle(start: number): void;
  foldTo(level: number): void;
  expandAll(): void;
  /** The largest depth; -1 without ranges. */
  maxDepth: number;
  foldable: boolean;
}

export function rangeMap(ranges: readonly FoldRange[]): Map<number, FoldRange> {
  const map = new Map<number, FoldRange>();
  for (const r of ranges) map.set(r.start, r);
  return map;
}

/**
 * The fold ranges of a large text as the worker packed them (five numbers each), looked up by
 * start line without building a record per range until one is asked for.
 */
export class PackedRanges implements ReadonlyMap<number, FoldRange> {
  readonly size: number;
  private readonly index: Int32Array;
  private readonly made = new Map<number, FoldRange>();

  constructor(
    private readonly packed: Int32Array,
    lineCount: number,
  ) {
    this.size = Math.floor(packed.length / 5);
    this.index = new Int32Array(lineCount).fill(-1);
    for (let r = 0; r < this.size; r += 1) {
      const start = packed[r * 5];
      if (start >= 0 && start < lineCount) this.index[start] = r;
    }
  }

  private make(r: number): FoldRange {
    const p = this.packed;
    const k = r * 5;
    return { start: p[k], end: p[k + 1], depth: p[k + 2], items: p[k + 3], closer: p[k + 4] === 1 };
  }

  get(start: number): FoldRange | undefined {
    const r = start >= 0 && start < this.index.length ? this.index[start] : -1;
    if (r < 0) return undefined;
    let range = this.made.get(r);
    if (!range) this.made.set(r, (range = this.make(r)));
    return range;
  }

  has(start: number): boolean {
    return start >= 0 && start < this.index.length && this.index[start] >= 0;
  }

  /** The largest depth without making the records. */
  maxDepth(): number {
    let max = -1;
    for (let k = 2; k < this.packed.length; k += 5) if (this.packed[k] > max) max = this.packed[k];
    return max;
  }

  *entries(): MapIterator<[number, FoldRange]> {
    for (let i = 0; i < this.index.length; i += 1) if (this.index[i] >= 0) yield [i, this.get(i)!];
  }

  *keys(): MapIterator<number> {
    for (const [k] of this.entries()) yield k;
  }

  *values(): MapIterator<FoldRange> {
    for (const [, v] of this.entries()) yield v;
  }

  [Symbol.iterator](): MapIterator<[number, FoldRange]> {
    return this.entries();
  }

  forEach(fn: (value: FoldRange, key: number, map: ReadonlyMap<number, FoldRange>) => void): void {
    for (const [k, v] of this.entries()) fn(v, k, this);
  }
}

export function maxDepth(ranges: ReadonlyMap<number, FoldRange>): number {
  if (ranges instanceof PackedRanges) return ranges.maxDepth();
  let max = -1;
  for (const r of ranges.values()) if (r.depth > max) max = r.depth;
  return max;
}

/** The collapsed starts that still begin a range after the ranges were computed anew. */
export function keepCollapsed(collapsed: ReadonlySet<number>, ranges: ReadonlyMap<number, FoldRange>): Set<number> {
  const next = new Set<number>();
  for (const s of collapsed) if (ranges.has(s)) next.add(s);
  return next;
}

export function toggled(collapsed: ReadonlySet<number>, start: number): Set<number> {
  const next = new Set(collapsed);
  if (!next.delete(start)) next.add(start);
  return next;
}

/** Exactly the starts of the ranges at `level` or deeper: level 0 collapses everything. */
export function foldedTo(ranges: ReadonlyMap<number, FoldRange>, level: number): Set<number> {
  const next = new Set<number>();
  for (const r of ranges.values()) if (r.depth >= level) next.add(r.start);
  return next;
}

/** The line indices that get a row: a collapsed range shows its first line only. */
export function visibleLines(
  lineCount: number,
  ranges: ReadonlyMap<number, FoldRange>,
  collapsed: ReadonlySet<number>,
): Int32Array {
  if (collapsed.size === 0) {
    const all = new Int32Array(lineCount);
    for (let i = 0; i < lineCount; i += 1) all[i] = i;
    return all;
  }
  const out = new Int32Array(lineCount);
  let n = 0;
  for (let i = 0; i < lineCount; ) {
    out[n++] = i;
    const r = collapsed.has(i) ? ranges.get(i) : undefined;
    i = r ? r.end + 1 : i + 1;
  }
  return out.subarray(0, n);
}

const plural = (n: number, word: string) => `${n.toLocaleString()} ${word}${n === 1 ? '' : 's'}`;

/** "1,234 lines", then " · 3 folded" while something is collapsed. */
export function foldInfo(folds: Pick<FoldState, 'lines' | 'collapsed'>): string {
  const lines = plural(folds.lines.length, 'line');
  return folds.collapsed.size > 0 ? `${lines} · ${folds.collapsed.size} folded` : lines;
}
