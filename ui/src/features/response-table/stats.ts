// The footer's figures for one column over the filtered rows.
import { cellText, cellValue, MISSING, type TableColumn, type TableRow } from './model';

export interface ColumnStats {
  /** min, avg, max and sum when any value is a number. */
  numbers: { min: number; avg: number; max: number; sum: number } | null;
  /** Without numbers: the four most frequent scalar texts, most frequent first. */
  top: { text: string; count: number }[];
  filled: number;
  rows: number;
}

const TOP = 4;

/** Stats made over rows in steps, in row order: the same figures as one pass. */
export interface StatsBuilder {
  /** Rows taken in so far. */
  readonly count: number;
  add(rows: TableRow[], start: number, end: number): void;
  result(): ColumnStats;
}

export function statsBuilder(column: TableColumn): StatsBuilder {
  let taken = 0;
  let filled = 0;
  let count = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  const freq = new Map<string, number>();
  return {
    get count() {
      return taken;
    },
    add(rows, start, end) {
      for (let i = start; i < end; i += 1) {
        const v = cellValue(rows[i], column);
        if (v === MISSING || v === null) continue;
        filled += 1;
        if (typeof v === 'number') {
          count += 1;
          sum += v;
          if (v < min) min = v;
          if (v > max) max = v;
        } else if (typeof v !== 'object') {
          const t = cellText(v);
          freq.set(t, (freq.get(t) ?? 0) + 1);
        }
      }
      taken += Math.max(0, end - start);
    },
    result() {
      const numbers = count > 0 ? { min, avg: sum / count, max, sum } : null;
      const top: { text: string; count: number }[] = [];
      // One pass over the texts in first-met order; a later text must beat a count to enter, so
      // ties keep that order.
      if (!numbers)
        for (const [text, n] of freq) {
          if (top.length === TOP && n <= top[TOP - 1].count) continue;
          let at = top.length;
          while (at > 0 && top[at - 1].count < n) at -= 1;
          top.splice(at, 0, { text, count: n });
          if (top.length > TOP) top.pop();
        }
      return { numbers, top, filled, rows: taken };
    },
  };
}

export function columnStats(rows: TableRow[], column: TableColumn): ColumnStats {
  const b = statsBuilder(column);
  b.add(rows, 0, rows.length);
  return b.result();
}

/** Whole numbers in the locale's digit grouping, others with at most two decimals. */
export function formatStat(n: number): string {
  return Number.isInteger(n) ? n.toLocaleString() : n.toLocaleString(undefined, { maximumFractionDigits: 2 });
}
