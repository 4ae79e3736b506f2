// The multi-line editor that colours what the user types: a text area over a highlighted copy
// of exactly the same metrics. Long texts colour the lines near the viewport and keep the rest
// as plain text of the same layout, so typing stays quick in a big body.
import type { Ref } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CARET_MARKER_ATTR, useVariableAssist, useVariableSources, type VariableSources } from '../variables';
import { highlightJson, highlightMarkup, highlightReferences, type Piece } from './highlight';
import { Overlay, followScroll } from './Overlay';
import './code.css';

export interface CodeEditorProps {
  value: string;
  json: boolean;
  markup?: boolean;
  placeholder?: string;
  onChange(text: string): void;
  inputRef?: Ref<HTMLTextAreaElement>;
}

/** Texts up to this long are coloured whole on every change. */
export const COLOUR_WHOLE_LIMIT = 20_000;
/** At most this much of a long text is coloured around the viewport. */
const COLOUR_WINDOW_LIMIT = 50_000;
/** Lines coloured above and below the viewport of a long text. */
const COLOUR_MARGIN_LINES = 200;

type Colour = (text: string, sources: VariableSources | null) => Piece[];

/** The coloured copy: whole, or for long texts the lines near `firstLine` with plain text around. */
export function layerPieces(value: string, colour: Colour, sources: VariableSources | null, firstLine: number, lineCount: number): Piece[] {
  if (value.length <= COLOUR_WHOLE_LIMIT) return colour(value, sources);
  const from = Math.max(0, firstLine - COLOUR_MARGIN_LINES);
  const to = firstLine + lineCount + COLOUR_MARGIN_LINES;
  const lineEnd = (from: number, lines: number) => {
    let at = from;
    for (let k = 0; k < lines; k += 1) {
      const nl = value.indexOf('\n', at);
      if (nl === -1) return value.length;
      at = nl + 1;
    }
    return at;
  };
  const start = lineEnd(0, from);
  // A window holding one huge line (a minified body) is coloured for its first part only.
  const end = Math.min(lineEnd(start, to - from), start + COLOUR_WINDOW_LIMIT);
  const out: Piece[] = [];
  if (start > 0) out.push(value.slice(0, start));
  out.push(...colour(value.slice(start, end), sources));
  if (end < value.length) out.push(value.slice(end));
  return out;
}


export function CodeEditor({ value, json, markup = false, placeholder, onChange, inputRef }: CodeEditorProps) {
  const sources = useVariableSources();
  const control = useRef<HTMLTextAreaElement>(null);
  const layer = useRef<HTMLPreElement>(null);
  const assist = useVariableAssist({ sources, value, onChange, control, layer });
  const [view, setView] = useState({ firstLine: 0, lineCount: 60 });
  const colours = json || markup || (sources !== null && value.includes('{{'));
  const colour: Colour = json ? highlightJson : markup ? highlightMarkup : highlightReferences;
  const pieces = useMemo(
    () => (colours ? layerPieces(value, colour, sources, view.firstLine, view.lineCount) : [value]),
    [value, colours, colour, sources, value.length > COLOUR_WHOLE_LIMIT ? view : null],
  );

  const follow = () => {
    followScroll(control, layer);
    const el = control.current;
    if (!el || value.length <= COLOUR_WHOLE_LIMIT) return;
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || 20;
    const firstLine = Math.floor(el.scrollTop / lineHeight);
    const lineCount = Math.ceil(el.clientHeight / lineHeight) + 1;
    if (Math.abs(firstLine - view.firstLine) > COLOUR_MARGIN_LINES / 2 || lineCount > view.lineCount)
      setView({ firstLine, lineCount });
  };
  useLayoutEffect(follow);

  const marker = assist.marker === null ? undefined : { at: assist.marker, node: <span key="caret" class="var-caret" {...{ [CARET_MARKER_ATTR]: '' }} /> };
  return (
    <Overlay
      classes={{ box: `code-editor${colours ? ' colouring' : ''}`, layer: 'code-layer', input: 'code-input' }}
      pieces={pieces}
      marker={marker}
      value={value}
      placeholder={placeholder}
      control={control}
      layer={layer}
      inputRef={inputRef}
      onChange={onChange}
      onScroll={follow}
      onKeyDown={assist.onKeyDown}
      onSelection={assist.onSelectionChange}
      onBlur={assist.onBlur}
      onPointerMove={assist.onPointerMove}
      onPointerLeave={assist.onPointerLeave}
    >
      {assist.popups}
    </Overlay>
  );
}
