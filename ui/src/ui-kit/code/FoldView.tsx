// A read-only text line by line: line numbers, indent guides, per-line colouring and foldable
// blocks. Long texts render only the rows near the viewport; every row is coloured when shown.
import { memo } from 'preact/compat';
import { useMemo, useRef } from 'preact/hooks';
import { countText, type FoldRange } from './foldRanges';
import { visibleLines, type FoldState } from './foldState';
import { highlightJson, type Piece } from './highlight';
import type { Language } from './language';
import { tokenizeMarkup } from './markup';
import { Pieces } from './Pieces';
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

function highlightLine(text: string, lang: Language): Piece[] {
  const shown = text.length > SHOWN_LINE ? text.slice(0, SHOWN_LINE) : text;
  if (lang !== 'json' && lang !== 'xml' && lang !== 'html') return [shown, ...cutNote(text)];
  const head = shown.length > LONG_LINE ? shown.slice(0, LONG_LINE) : shown;
  const pieces: Piece[] =
    lang === 'json' ? highlightJson(head, null) : tokenizeMarkup(head).map((t) => (t.cls ? { cls: t.cls, text: t.text } : t.text));
  if (head !== shown) pieces.push(shown.slice(LONG_LINE));
  pieces.push(...cutNote(text));
  return pieces;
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
  const closingPieces = useMemo(() => (closing === null ? null : highlightLine(closing, lang)), [closing, lang]);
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
        <Pieces pieces={pieces} />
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

export function FoldView({ folds, onLineDoubleClick }: FoldViewProps) {
  const { lines, ranges, collapsed, lang, toggle } = folds;
  const rows = useMemo(() => visibleLines(lines.length, ranges, collapsed), [lines.length, ranges, collapsed]);
  const scroller = useRef<HTMLDivElement>(null);
  const { first, last, before, after, onScroll } = useRowWindow(rows.length, scroller, '.fold-row');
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
