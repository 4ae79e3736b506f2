// Small views shared by the WebSocket and streaming panels: the copy button, the activity
// chart and the list-following rule.
import { useCallback, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
export { CopyButton } from '../../ui-kit/CopyButton';
export { useFollow } from '../../ui-kit/hooks';

export const SPARK_BINS = 56;

/** Counts per bin of 56 over the span (at least 1 ms). */
export function sparkBins(times: readonly number[], span: number): number[] {
  const bins = new Array<number>(SPARK_BINS).fill(0);
  const width = Math.max(span, 1) / SPARK_BINS;
  for (const t of times) bins[Math.min(SPARK_BINS - 1, Math.max(0, Math.floor(t / width)))] += 1;
  return bins;
}

/** Activity over time: 56 bars in a 224 by 24 drawing. */
export function EventSparkline({ times, span, live }: { times: readonly number[]; span: number; live: boolean }) {
  const bins = sparkBins(times, span);
  const top = Math.max(1, ...bins);
  return (
    <svg class={`sparkline${live ? ' live' : ''}`} width={224} height={24} viewBox="0 0 224 24" aria-hidden="true" data-live={live ? 'true' : 'false'}>
      {bins.map((count, i) => {
        const h = count === 0 ? 1 : Math.max(2, (count / top) * 22);
        return <rect key={i} x={4 * i} y={24 - h} width={3} height={h} rx={1} class={count === 0 ? 'empty' : 'filled'} />;
      })}
    </svg>
  );
}

/** A set of row positions that opens and closes rows; `toggle` keeps its identity, so memoised rows stay as they are. */
export function useOpenRows(): [ReadonlySet<number>, (position: number) => void] {
  const [open, setOpen] = useState<ReadonlySet<number>>(new Set());
  const toggle = useCallback((position: number) => {
    setOpen((o) => {
      const n = new Set(o);
      if (n.has(position)) n.delete(position);
      else n.add(position);
      return n;
    });
  }, []);
  return [open, toggle];
}

/** The rows a list draws: the newest `limit` of those listed, or all of them. */
export const VISIBLE_ROWS = 1500;
export function visibleRows<T>(listed: readonly T[], all: boolean, limit = VISIBLE_ROWS): readonly T[] {
  return all || listed.length <= limit ? listed : listed.slice(listed.length - limit);
}

/** "N earlier events are no longer kept." under a list whose store dropped its oldest events. */
export function DroppedNote({ dropped }: { dropped: number }) {
  if (dropped <= 0) return null;
  return (
    <div class="rt-dropped" title="Only the newest events of a long stream are kept">
      {dropped === 1 ? '1 earlier event is' : `${dropped} earlier events are`} no longer kept.
    </div>
  );
}

/**
 * The block above a live list: its activity chart with a note (when there are two events or
 * more), the note on dropped events and the "Show all" button while rows are held back.
 */
export function ListHead(p: {
  activity: string;
  times: readonly number[] | null;
  span: number;
  live: boolean;
  note: ComponentChildren;
  dropped: number;
  listed: number;
  limit: number;
  all: boolean;
  onShowAll(): void;
}) {
  return (
    <>
      {p.times && (
        <div class={p.activity}>
          <EventSparkline times={p.times} span={p.span} live={p.live} />
          <span class="muted">{p.note}</span>
        </div>
      )}
      <DroppedNote dropped={p.dropped} />
      {p.listed > p.limit && !p.all && (
        <button type="button" class="btn btn-ghost show-all" onClick={p.onShowAll}>
          Show all {p.listed} events
        </button>
      )}
    </>
  );
}
