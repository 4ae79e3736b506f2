// Colouring of JSON-like and markup text as plain runs and classed pieces. The page renders
// pieces as text inside spans (Pieces.tsx), so no text ever reaches the DOM as HTML.
import { highlightVariables, variableState, type VariableSources } from '../variables';
import { tokenizeMarkup } from './markup';

/** A classed run; `name` is set on variable tokens and becomes their "data-var" attribute. */
export interface Span {
  cls: string;
  text: string;
  name?: string;
}

/** A plain string, or a classed span. */
export type Piece = string | Span;

const variableSpan = (text: string, name: string, sources: VariableSources): Span => ({
  cls: `var-tok var-${variableState(name, sources)}`,
  text,
  name,
});

/** One classed run, with its variable references split out when there is a scope. */
function classed(out: Piece[], cls: string | null, text: string, sources: VariableSources | null): void {
  if (text === '') return;
  if (sources && text.includes('{{')) {
    for (const part of highlightVariables(text, sources)) {
      if (typeof part !== 'string') out.push(variableSpan(part.text, part.name, sources));
      else out.push(cls ? { cls, text: part } : part);
    }
    return;
  }
  out.push(cls ? { cls, text } : text);
}

// Leftmost match first: a reference, a string (unfinished ones run to the end of the line) with
// an optional colon after it, a number, a keyword, a punctuation mark. A number never starts
// right after a digit: such a match would also start one digit earlier, and trying every digit
// of a long run would make the scan quadratic.
const JSON_TOKEN =
  /(\{\{[^{}\n]*?\}\})|("(?:\\.|[^"\\\n])*"?)(\s*:)?|(-?(?<!\d)\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)|\b(true|false)\b|\b(null)\b|([{}[\],:])/g;

/** Colours whatever looks like JSON; the text need not be valid, so half-typed bodies colour sensibly. */
export function highlightJson(text: string, sources: VariableSources | null): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const m of text.matchAll(JSON_TOKEN)) {
    const index = m.index;
    if (index > at) out.push(text.slice(at, index));
    const [whole, ref, str, colon, num, bool, nul, punct] = m;
    if (ref !== undefined) {
      if (sources) out.push(variableSpan(ref, ref.slice(2, -2).trim(), sources));
      else out.push(ref);
    } else if (str !== undefined) {
      classed(out, colon !== undefined ? 'j-key' : 'j-str', str, sources);
      if (colon !== undefined) out.push({ cls: 'j-punct', text: colon });
    } else if (num !== undefined) {
      out.push({ cls: 'j-num', text: num });
    } else if (bool !== undefined) {
      out.push({ cls: 'j-bool', text: bool });
    } else if (nul !== undefined) {
      out.push({ cls: 'j-null', text: nul });
    } else if (punct !== undefined) {
      out.push({ cls: 'j-punct', text: punct });
    }
    at = index + whole.length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

/** Markup coloured line by line, line feeds kept between the lines. */
export function highlightMarkup(text: string, sources: VariableSources | null): Piece[] {
  const out: Piece[] = [];
  text.split('\n').forEach((line, i) => {
    if (i > 0) out.push('\n');
    for (const t of tokenizeMarkup(line)) classed(out, t.cls, t.text, sources);
  });
  return out;
}

/** Only the variable references marked; everything else plain. */
export function highlightReferences(text: string, sources: VariableSources | null): Piece[] {
  const out: Piece[] = [];
  classed(out, null, text, sources);
  return out;
}
