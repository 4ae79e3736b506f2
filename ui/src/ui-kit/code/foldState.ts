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

export function maxDepth(ranges: ReadonlyMap<number, FoldRange>): number {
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
