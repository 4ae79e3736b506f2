// Small views shared by the WebSocket and streaming panels: the copy button, the activity
// chart and the list-following rule.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { RefObject } from 'preact';
import { writeClipboard } from '../../ipc/shell';

const COPIED_MS = 1200;

/** Copies a text; shows a check mark for a moment; never toggles the row it sits in. */
export function CopyButton({ text, title }: { text: string; title: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      class="btn btn-ghost btn-icon copy"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        writeClipboard(text).then(
          () => {
            setCopied(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => {},
        );
      }}
    >
      {copied ? '✓' : '⧉'}
    </button>
  );
}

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

/**
 * Keeps a scrolled list at its end while following: scrolling to within 24 px of the end
 * turns following on, scrolling up by more than 4 px elsewhere turns it off. `mark` changes
 * whenever the listed rows do (a count alone stays the same once old rows are dropped).
 */
export function useFollow(ref: RefObject<HTMLElement | null>, mark: number | string): [boolean, (on: boolean) => void] {
  const [follow, setFollow] = useState(true);
  const last = useRef(0);
  useEffect(() => {
    const el = ref.current;
    if (follow && el) el.scrollTop = el.scrollHeight;
  }, [mark, follow]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onScroll = () => {
      const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
      if (nearEnd) setFollow(true);
      else if (el.scrollTop < last.current - 4) setFollow(false);
      last.current = el.scrollTop;
    };
    el.addEventListener('scroll', onScroll);
    return () => el.removeEventListener('scroll', onScroll);
  }, [ref.current]);
  return [follow, setFollow];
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
