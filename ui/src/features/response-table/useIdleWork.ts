// The search's texts, then column by column its sort order and its figures, are made in slices
// while the table is idle, so that the first search, sort or footer does not walk every cell.
import { useEffect } from 'preact/hooks';
import type { TableColumn, TableRow } from './model';
import { orderedColumn, searchIndex, warmSortOrder } from './query';
import { statsBuilder, type ColumnStats, type StatsBuilder } from './stats';

const INDEX_STEP = 2000;
// How long one idle slice may run: an input waits for one slice at the most.
const IDLE_SLICE_MS = 8;

export function useIdleWork(rows: TableRow[], columns: TableColumn[], allStats: Map<TableColumn, ColumnStats>) {
  useEffect(() => {
    const index = searchIndex(rows, columns);
    let at = 0;
    let ordered = false;
    let building: StatsBuilder | null = null;
    let timer: ReturnType<typeof setTimeout>;
    /** One piece of the work; false when none is left. */
    const piece = () => {
      if (!index.complete()) index.fill(INDEX_STEP);
      else if (at < columns.length) {
        const c = columns[at];
        if (!ordered) ordered = !orderedColumn(c) || warmSortOrder(rows, c, INDEX_STEP);
        else if (allStats.has(c)) [at, ordered, building] = [at + 1, false, null];
        else {
          building ??= statsBuilder(c);
          building.add(rows, building.count, Math.min(rows.length, building.count + INDEX_STEP));
          if (building.count >= rows.length) allStats.set(c, building.result());
        }
      } else return false;
      return true;
    };
    const step = () => {
      const until = performance.now() + IDLE_SLICE_MS;
      while (piece()) {
        if (performance.now() >= until) {
          timer = setTimeout(step, 0);
          return;
        }
      }
    };
    timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }, [rows, columns, allStats]);
}
