// Which rows of a long list to render: the ones near the scroller's viewport, with spacers of
// the estimated height above and below. Short lists render whole.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Up to this many rows render in full; past it only a window around the viewport. */
export const FULL_RENDER_ROWS = 2000;
const OVERSCAN = 12;
const DEFAULT_ROW_HEIGHT = 20;

export interface RowWindow {
  first: number;
  last: number;
  /** Spacer heights in pixels, 0 when the list renders whole. */
  before: number;
  after: number;
  onScroll(): void;
}

/**
 * `fullRender`: the longest list that renders whole (rows heavier than lines want fewer).
 * `atEnd`: the list is about to be scrolled to its end (it follows its newest row), so its first
 * rows drawn are the last ones, not rows that the scroll would replace at once.
 */
export function useRowWindow(
  count: number,
  scroller: RefObject<HTMLElement | null>,
  rowSelector: string,
  fullRender = FULL_RENDER_ROWS,
  atEnd = false,
): RowWindow {
  // A list mounted at its end draws only the overscan rows there before it is measured: the
  // measure, before the first paint, adds what its real height shows.
  const [view, setView] = useState<View>(() => ({
    top: atEnd ? Math.max(0, count * DEFAULT_ROW_HEIGHT) : 0,
    height: atEnd ? 0 : 800,
    rowHeight: DEFAULT_ROW_HEIGHT,
  }));
  const measured = useRef(false);
  // The view the first windowed frame was drawn for, when the list was on the screen before.
  const started = useRef<View | null>(null);
  const frame = useRef(0);
  const windowed = count > fullRender;
  /** The view the scroller shows now; before the first measure `atEnd` puts an unscrolled one at its end. */
  const viewOf = (el: HTMLElement, first: boolean): View => {
    const rowHeight = el.querySelector<HTMLElement>(rowSelector)?.offsetHeight || DEFAULT_ROW_HEIGHT;
    const height = el.clientHeight || 800;
    const top = first && atEnd && el.scrollTop === 0 ? Math.max(0, count * rowHeight - height) : el.scrollTop;
    return { top, height, rowHeight };
  };
  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const first = !measured.current;
    measured.current = true;
    const next = viewOf(el, first);
    const drawn = first ? started.current : null;
    setView((stale) => {
      const v = drawn ?? stale;
      if (v.top === next.top && v.height === next.height && v.rowHeight === next.rowHeight) return v;
      // Rows drawn for an earlier view that still cover what this one needs stay as they are:
      // the first frame, drawn for a guessed height, is not drawn and laid out a second time
      // before it is painted.
      if (v.rowHeight === next.rowHeight && covers(rowsFor(count, v), rowsFor(count, next))) return v;
      return next;
    });
  };
  useLayoutEffect(() => {
    if (!windowed) return;
    measure();
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    ro.observe(el);
    return () => ro.disconnect();
  }, [windowed]);
  useLayoutEffect(() => () => cancelAnimationFrame(frame.current), []);
  const onScroll = () => {
    if (!windowed || frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      measure();
    });
  };
  if (!windowed) return { first: 0, last: count, before: 0, after: 0, onScroll };
  // A list that grows past `fullRender` on the screen (a live stream's) takes its first window
  // from its scroller and drawn rows, not from the guess made when it was mounted: that guess
  // drew a screenful of top rows that the first measure replaced before the frame was painted.
  if (!measured.current && !started.current && scroller.current) started.current = viewOf(scroller.current, true);
  const shown = measured.current ? view : (started.current ?? view);
  const { first, last } = rowsFor(count, shown);
  return { first, last, before: first * shown.rowHeight, after: (count - last) * shown.rowHeight, onScroll };
}

interface View {
  top: number;
  height: number;
  rowHeight: number;
}

/** The rows a view shows, with OVERSCAN rows either side. */
function rowsFor(count: number, view: View): { first: number; last: number } {
  const first = Math.max(0, Math.min(count, Math.floor(view.top / view.rowHeight) - OVERSCAN));
  const last = Math.min(count, Math.max(first, Math.ceil((view.top + view.height) / view.rowHeight) + OVERSCAN));
  return { first, last };
}

const covers = (drawn: { first: number; last: number }, needed: { first: number; last: number }) =>
  drawn.first <= needed.first && drawn.last >= needed.last;
