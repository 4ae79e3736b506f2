// Where the editor puts its colours: the tokenizers' pieces as ranges of the document, and the
// stretches of whole lines around what is shown that are worth tokenizing. No editor code here.
import type { VariableSources } from '../variables';
import type { Piece } from './highlight';

export type Colour = (text: string, sources: VariableSources | null) => Piece[];

/** A classed run of the document; `name` is set on variable tokens. */
export interface ColourRange {
  from: number;
  to: number;
  cls: string;
  name?: string;
}

/** Texts up to this long are coloured whole on every change. */
export const COLOUR_WHOLE_LIMIT = 20_000;
/** A stretch reaches at most this far past what is shown (one huge line of a minified body). */
export const COLOUR_WINDOW_LIMIT = 50_000;

/** The classed pieces as document ranges, the first piece starting at `offset`; plain runs are skipped. */
export function pieceRanges(pieces: readonly Piece[], offset = 0): ColourRange[] {
  const out: ColourRange[] = [];
  let at = offset;
  for (const p of pieces) {
    if (typeof p === 'string') {
      at += p.length;
      continue;
    }
    if (p.text.length > 0) out.push(p.name === undefined ? { from: at, to: at + p.text.length, cls: p.cls } : { from: at, to: at + p.text.length, cls: p.cls, name: p.name });
    at += p.text.length;
  }
  return out;
}

/** What the stretches need of a document: its length and the line around a position. */
export interface LineSource {
  readonly length: number;
  lineAt(pos: number): { from: number; to: number };
}

/**
 * The stretches to tokenize for the shown ranges: the whole text when it is short, otherwise each
 * shown range widened to whole lines, merged where they touch. A stretch always starts at a line
 * start, because every tokenizer starts afresh at a line (strings and markup never span lines),
 * so its colours are exactly those of the whole text.
 */
export function colourStretches(doc: LineSource, shown: readonly { from: number; to: number }[]): { from: number; to: number }[] {
  if (doc.length <= COLOUR_WHOLE_LIMIT) return doc.length === 0 ? [] : [{ from: 0, to: doc.length }];
  const out: { from: number; to: number }[] = [];
  for (const r of shown) {
    const from = doc.lineAt(r.from).from;
    const to = Math.min(doc.lineAt(r.to).to, r.to + COLOUR_WINDOW_LIMIT);
    const last = out[out.length - 1];
    if (last && from <= last.to + 1) last.to = Math.max(last.to, to);
    else out.push({ from, to });
  }
  return out;
}
