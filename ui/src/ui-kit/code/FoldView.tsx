// A read-only text line by line: line numbers, indent guides, per-line colouring and foldable
// blocks. Long texts render only the rows near the viewport; every row is coloured when shown.
import { memo } from 'preact/compat';
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { countText, type FoldRange } from './foldRanges';
import { visibleLines, type FoldState } from './foldState';
import { highlightJson, type Piece } from './highlight';
import type { Language } from './language';
import { tokenizeMarkup } from './markup';
import { Pieces, piecesFragment } from './Pieces';
import { useRowWindow } from './useRowWindow';
import './code.css';

export interface FoldViewProps {
  folds: FoldState;
  onLineDoubleClick?: (line: number) => void;
}

/**
 * A line longer than this is coloured for this many characters and shown plain after them: a
 * minified body on one line would otherwise become a million spans in one row.
 */
export const LONG_LINE = 10_000;

/**
 * A row shows at most this many characters of its line: laying out a 15 MB minified body as one
 * line would hold the page for seconds. Copy still takes the whole text.
 */
export const SHOWN_LINE = LONG_LINE;

function cutNote(text: string): Piece[] {
  return text.length > SHOWN_LINE ? [{ cls: 'fold-cut', text: ` … ${(text.length - SHOWN_LINE).toLocaleString()} more characters` }] : [];
}

/**
 * The same characters in storage of their own. A line is a slice of the whole body, and the
 * engine's slices share their text's characters down into the DOM: a row kept as it was because
 * the next answer's line read the same (rows are memoised) held the replaced body's whole text,
 * megabytes for every answer sent again. A parse makes a new string; a concatenation sliced
 * back would not (the engine slices the part it came from).
 */
function ownCopy(text: string): string {
  return text.length === 0 ? text : (JSON.parse(JSON.stringify(text)) as string);
}

/** The shown part of a line in pieces, without the note of what was cut. */
function highlightLine(text: string, lang: Language): Piece[] {
  const shown = ownCopy(text.length > SHOWN_LINE ? text.slice(0, SHOWN_LINE) : text);
  if (lang !== 'json' && lang !== 'xml' && lang !== 'html') return [shown];
  const head = shown.length > LONG_LINE ? shown.slice(0, LONG_LINE) : shown;
  const pieces: Piece[] =
    lang === 'json' ? highlightJson(head, null) : tokenizeMarkup(head).map((t) => (t.cls ? { cls: t.cls, text: t.text } : t.text));
  if (head !== shown) pieces.push(shown.slice(LONG_LINE));
  return pieces;
}

/**
 * A row of more pieces than this builds them as DOM nodes, coloured as far as the viewport
 * reaches (and a viewport more) and plain after that, colouring further as it scrolls into
 * view. A minified body's line is thousands of spans, and making and laying them all out at
 * once held the page for over a tenth of a second when the Raw view opened.
 */
export const MANY_PIECES = 400;
/** The characters coloured before the row was laid out once: more than a viewport shows. */
const FIRST_COLOURED = 1_500;
/** Punctuation is the commonest class of a minified body: such rows draw it as their own colour. */
const BARE_CLASS = 'j-punct';

/** How many characters of the row to colour so that the viewport and one more below it are. */
export function colourReach(row: { top: number; height: number }, view: { bottom: number; height: number }, chars: number): number {
  if (row.height <= 0) return chars;
  const below = view.bottom + view.height - row.top;
  return below <= 0 ? 0 : Math.ceil((below / row.height) * chars);
}

function ManyPieces({ pieces }: { pieces: readonly Piece[] }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const chars = pieces.reduce((n, p) => n + (typeof p === 'string' ? p.length : p.text.length), 0);
    let coloured = Math.min(chars, FIRST_COLOURED);
    el.replaceChildren(piecesFragment(el.ownerDocument, pieces, coloured, BARE_CLASS));
    const scroller = el.closest<HTMLElement>('.fold-view');
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // After the frame that drew the first part: colour what the viewport reaches, in a task of its own.
    const extend = () => {
      if (frame || timer !== undefined || coloured >= chars) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        timer = setTimeout(() => {
          timer = undefined;
          const view = scroller?.getBoundingClientRect() ?? { bottom: Infinity, height: 0 };
          const reach = colourReach(el.getBoundingClientRect(), view, chars);
          if (reach <= coloured) return;
          coloured = reach >= chars ? chars : reach;
          el.replaceChildren(piecesFragment(el.ownerDocument, pieces, coloured, BARE_CLASS));
        }, 0);
      });
    };
    extend();
    scroller?.addEventListener('scroll', extend, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' || !scroller ? null : new ResizeObserver(extend);
    if (scroller) resized?.observe(scroller);
    return () => {
      scroller?.removeEventListener('scroll', extend);
      resized?.disconnect();
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [pieces]);
  return <span class="fold-pieces" ref={ref} />;
}

function LinePieces({ pieces }: { pieces: readonly Piece[] }) {
  return pieces.length > MANY_PIECES ? <ManyPieces pieces={pieces} /> : <Pieces pieces={pieces} />;
}

interface RowProps {
  index: number;
  text: string;
  lang: Language;
  range: FoldRange | undefined;
  collapsed: boolean;
  /** The closing line shown after a folded block's ellipsis. */
  closing: string | null;
  count: string | null;
  onToggle(start: number): void;
  onDoubleClick?: (line: number) => void;
}

const Row = memo(function Row({ index, text, lang, range, collapsed, closing, count, onToggle, onDoubleClick }: RowProps) {
  const body = text.trimStart();
  const indent = text.length - body.length;
  const pieces = useMemo(() => highlightLine(body, lang), [body, lang]);
  const note = useMemo(() => cutNote(body), [body]);
  const closingPieces = useMemo(() => (closing === null ? null : [...highlightLine(closing, lang), ...cutNote(closing)]), [closing, lang]);
  const expandTitle = `Expand (${count})`;
  return (
    <div class="fold-row" data-line={index} onDblClick={onDoubleClick && (() => onDoubleClick(index))}>
      <span class="fold-gutter">
        <span class="fold-num">{index + 1}</span>
        {range ? (
          <button
            type="button"
            class="fold-toggle"
            title={collapsed ? expandTitle : 'Collapse'}
            aria-expanded={!collapsed}
            onClick={() => onToggle(index)}
          >
            {collapsed ? '▸' : '▾'}
          </button>
        ) : (
          <span class="fold-toggle-space" />
        )}
      </span>
      {/* One guide per two characters of indentation, drawn by the style sheet. */}
      <span class="fold-text" style={indent > 0 ? { paddingLeft: `${indent}ch`, '--guides': `${indent}ch` } : undefined}>
        <LinePieces pieces={pieces} />
        {note.length > 0 && <Pieces pieces={note} />}
        {collapsed && (
          <>
            <button type="button" class="fold-ellipsis" title={expandTitle} onClick={() => onToggle(index)}>
              …
            </button>
            {closingPieces && <Pieces pieces={closingPieces} />}
            <span class="fold-count">{count}</span>
          </>
        )}
      </span>
    </div>
  );
});

/**
 * A body of up to this many lines draws whole; a longer one draws the lines near the viewport.
 * A coloured line is a dozen elements: a 10 KB answer drawn whole took longer to appear than a
 * 1 MB one drawn through the window.
 */
const WHOLE_BODY_ROWS = 60;

export function FoldView({ folds, onLineDoubleClick }: FoldViewProps) {
  const { lines, ranges, collapsed, lang, toggle } = folds;
  const rows = useMemo(() => visibleLines(lines.length, ranges, collapsed), [lines.length, ranges, collapsed]);
  const scroller = useRef<HTMLDivElement>(null);
  const { first, last, before, after, onScroll } = useRowWindow(rows.length, scroller, '.fold-row', WHOLE_BODY_ROWS);
  const digits = String(lines.length).length;
  const shown = [];
  for (let k = first; k < last; k += 1) {
    const i = rows[k];
    const range = ranges.get(i);
    const isCollapsed = range !== undefined && collapsed.has(i);
    shown.push(
      <Row
        key={i}
        index={i}
        text={lines.at(i)!}
        lang={lang}
        range={range}
        collapsed={isCollapsed}
        closing={isCollapsed && range.closer ? lines.at(range.end)!.trim() : null}
        count={range ? countText(range, lang, lines) : null}
        onToggle={toggle}
        onDoubleClick={onLineDoubleClick}
      />,
    );
  }
  return (
    <div class="fold-view" ref={scroller} onScroll={onScroll} style={{ '--fold-digits': `${digits}ch` }}>
      {before > 0 && <div class="fold-spacer" style={{ height: `${before}px` }} />}
      {shown}
      {after > 0 && <div class="fold-spacer" style={{ height: `${after}px` }} />}
    </div>
  );
}
