// Foldable blocks of a text: brackets for JSON, elements and comments for markup, indentation
// for anything else. One linear pass over the lines; no Preact here.
import type { Language } from './language';
import type { Lines } from './lines';
import { VOID_ELEMENTS } from './markup';

export interface FoldRange {
  /** The line that opens the block; also its key. */
  start: number;
  /** The closing line when `closer`, else the last inner line. */
  end: number;
  /** How many blocks enclose this one. */
  depth: number;
  /** Direct entries inside: members, elements, child lines. */
  items: number;
  /** The end line closes the block and stays visible beside the folded opening line. */
  closer: boolean;
}

interface Open {
  start: number;
  depth: number;
  items: number;
}

function bracketRanges(lines: Lines): FoldRange[] {
  const out: FoldRange[] = [];
  const open: Open[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    const t = lines.at(i)!.trim();
    if (t === '') continue;
    if (t[0] === '}' || t[0] === ']') {
      const b = open.pop();
      if (b && i - b.start > 1) out.push({ start: b.start, end: i, depth: b.depth, items: b.items, closer: true });
      continue;
    }
    if (open.length > 0) open[open.length - 1].items += 1;
    const last = t[t.length - 1];
    // A line ending in "{{" is a template value left open, not a block.
    if ((last === '{' && !t.endsWith('{{')) || last === '[') open.push({ start: i, depth: open.length, items: 0 });
  }
  return out;
}

const OPENING_TAG = /^<([A-Za-z_][\w:.-]*)/;
const CLOSING_TAG = /^<\/([A-Za-z_][\w:.-]*)/;

function markupRanges(lines: Lines, html: boolean): FoldRange[] {
  const out: FoldRange[] = [];
  const open: (Open & { name: string })[] = [];
  let comment: { start: number; depth: number } | null = null;
  const fold = (name: string) => (html ? name.toLowerCase() : name);
  for (let i = 0; i < lines.length; i += 1) {
    const t = lines.at(i)!.trim();
    if (t === '') continue;
    if (comment) {
      if (t.includes('-->')) {
        if (i - comment.start > 1)
          out.push({ start: comment.start, end: i, depth: comment.depth, items: i - comment.start - 1, closer: true });
        comment = null;
      }
      continue;
    }
    if (t.startsWith('<!--') && !t.includes('-->')) {
      if (open.length > 0) open[open.length - 1].items += 1;
      comment = { start: i, depth: open.length };
      continue;
    }
    const closing = CLOSING_TAG.exec(t);
    if (closing) {
      const name = fold(closing[1]);
      let k = open.length - 1;
      while (k >= 0 && open[k].name !== name) k -= 1;
      if (k < 0) continue;
      const b = open[k];
      // Elements opened inside it and left open close with it.
      open.length = k;
      if (i - b.start > 1) out.push({ start: b.start, end: i, depth: b.depth, items: b.items, closer: true });
      continue;
    }
    if (open.length > 0) open[open.length - 1].items += 1;
    const opening = OPENING_TAG.exec(t);
    if (!opening) continue;
    const written = opening[1];
    const name = fold(written);
    if (t.endsWith('/>') || (html && VOID_ELEMENTS.has(name)) || t.includes('</' + written)) continue;
    open.push({ name, start: i, depth: open.length, items: 0 });
  }
  return out;
}

const leadingSpace = (line: string) => line.length - line.trimStart().length;

function indentRanges(lines: Lines): FoldRange[] {
  const out: FoldRange[] = [];
  const open: (Open & { indent: number; last: number })[] = [];
  const close = () => {
    const b = open.pop()!;
    if (b.last > b.start) out.push({ start: b.start, end: b.last, depth: open.length, items: b.items, closer: false });
  };
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines.at(i)!;
    if (line.trim() === '') continue;
    const indent = leadingSpace(line);
    while (open.length > 0 && open[open.length - 1].indent >= indent) close();
    if (open.length > 0) {
      open[open.length - 1].items += 1;
      for (const b of open) b.last = i;
    }
    open.push({ start: i, depth: open.length, items: 0, indent, last: i });
  }
  while (open.length > 0) close();
  return out;
}

/** The foldable blocks of the lines in a language, in no particular order. */
export function foldRanges(lines: Lines, lang: Language): FoldRange[] {
  if (lang === 'json') return bracketRanges(lines);
  if (lang === 'xml' || lang === 'html') {
    const found = markupRanges(lines, lang === 'html');
    if (found.length > 0) return found;
  }
  return indentRanges(lines);
}

/** What a folded block hides, as the fold view writes it: "2 items", "1 key", "3 lines". */
export function countText(range: FoldRange, lang: Language, lines: Lines): string {
  const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
  if (lang === 'json') return plural(range.items, lines.at(range.end)!.trim().startsWith(']') ? 'item' : 'key');
  return plural(range.closer ? range.end - range.start - 1 : range.end - range.start, 'line');
}
