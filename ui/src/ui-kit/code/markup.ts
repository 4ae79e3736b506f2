// Markup text: re-indenting XML and HTML, and splitting it into classed tokens for colouring.

/** HTML elements that never open: they have no content and no closing tag. */
export const VOID_ELEMENTS: ReadonlySet<string> = new Set([
  'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr',
]);

/** HTML elements whose content is left exactly as written. */
export const RAW_TEXT_ELEMENTS: ReadonlySet<string> = new Set(['script', 'style', 'pre', 'textarea']);

type PieceKind = 'open' | 'close' | 'other';
interface Piece {
  kind: PieceKind;
  text: string;
  /** Tag name as written (tags only). */
  name: string;
}

const TAG_START = /^<\/?[A-Za-z_]/;
const TAG_NAME = /^<\/?([A-Za-z_][^\s/>]*)/;

/**
 * Where `term` next occurs at or after `from`; positions only move forward, so each
 * terminator's last answer is reused and a text full of unterminated openers stays linear.
 */
function forwardFinder(text: string) {
  const last = new Map<string, { from: number; at: number }>();
  return (term: string, from: number): number => {
    const seen = last.get(term);
    if (seen && from >= seen.from && (seen.at === -1 || seen.at >= from)) return seen.at;
    const at = text.indexOf(term, from);
    last.set(term, { from, at });
    return at;
  };
}

// At each point, in this order: a comment, a CDATA section, a declaration, a processing
// instruction, a tag, a run of text, a lone "<".
function splitMarkup(text: string): Piece[] {
  const out: Piece[] = [];
  const next = forwardFinder(text);
  const other = (end: number) => out.push({ kind: 'other', text: text.slice(at, end), name: '' });
  let at = 0;
  while (at < text.length) {
    let end = -1;
    if (text[at] !== '<') {
      end = next('<', at);
      if (end === -1) end = text.length;
      other(end);
    } else if (text.startsWith('<!--', at) && (end = next('-->', at + 4)) !== -1) {
      other((end += 3));
    } else if (text.startsWith('<![CDATA[', at) && (end = next(']]>', at + 9)) !== -1) {
      other((end += 3));
    } else if (text.startsWith('<!', at) && (end = next('>', at + 2)) !== -1) {
      other((end += 1));
    } else if (text.startsWith('<?', at) && (end = next('?>', at + 2)) !== -1) {
      other((end += 2));
    } else if (TAG_START.test(text.slice(at, at + 3)) && (end = next('>', at + 1)) !== -1) {
      const t = text.slice(at, (end += 1));
      out.push({ kind: t.startsWith('</') ? 'close' : 'open', text: t, name: TAG_NAME.exec(t)![1] });
    } else {
      other((end = at + 1));
    }
    at = end;
  }
  return out;
}

/** For each raw-text element name, the indices of the pieces that close it, in order, and how many were passed. */
function rawClosers(pieces: Piece[]): Map<string, { at: number[]; passed: number }> {
  const out = new Map<string, { at: number[]; passed: number }>();
  pieces.forEach((p, i) => {
    if (p.kind !== 'close') return;
    const m = /^<\/([A-Za-z]+)\s*>$/.exec(p.text);
    const name = m?.[1].toLowerCase();
    if (!name || !RAW_TEXT_ELEMENTS.has(name)) return;
    const list = out.get(name);
    if (list) list.at.push(i);
    else out.set(name, { at: [i], passed: 0 });
  });
  return out;
}

const isText = (p: Piece | undefined) => p !== undefined && p.kind === 'other' && !p.text.startsWith('<');
const closes = (p: Piece | undefined, name: string) => p !== undefined && p.kind === 'close' && p.text.startsWith('</' + name);

/**
 * Indentation stops growing past this level: re-indenting a deeply nested document would
 * otherwise grow with the square of its depth.
 */
export const MAX_INDENT_LEVEL = 100;

/** The text re-indented one element per line, two blanks a level; null when it does not start with "<". */
export function prettyMarkup(text: string, html: boolean): string | null {
  const source = text.trim();
  if (!source.startsWith('<')) return null;
  const pieces = splitMarkup(source);
  if (pieces.length === 0) return null;
  const closers = html ? rawClosers(pieces) : new Map<string, { at: number[]; passed: number }>();
  const lines: string[] = [];
  let level = 0;
  const write = (content: string) => lines.push('  '.repeat(Math.min(MAX_INDENT_LEVEL, Math.max(0, level))) + content);
  for (let i = 0; i < pieces.length; i += 1) {
    const p = pieces[i];
    if (p.kind === 'close') {
      level -= 1;
      write(p.text.trim());
      continue;
    }
    if (p.kind === 'other') {
      for (const line of p.text.trim().split('\n')) if (line.trim() !== '') write(line.trim());
      continue;
    }
    const name = html ? p.name.toLowerCase() : p.name;
    if (p.text.endsWith('/>') || (html && VOID_ELEMENTS.has(name))) {
      write(p.text);
      continue;
    }
    if (html && RAW_TEXT_ELEMENTS.has(name)) {
      // The first closing tag after this one; the walk only moves forward, so drop the passed ones.
      const list = closers.get(name) ?? { at: [], passed: 0 };
      while (list.passed < list.at.length && list.at[list.passed] <= i) list.passed += 1;
      const j = list.passed < list.at.length ? list.at[list.passed] : -1;
      if (j !== -1) {
        write(pieces.slice(i, j + 1).map((x) => x.text).join(''));
        i = j;
        continue;
      }
    }
    if (isText(pieces[i + 1]) && closes(pieces[i + 2], p.name)) {
      write(p.text + pieces[i + 1].text.trim() + pieces[i + 2].text);
      i += 2;
    } else if (closes(pieces[i + 1], p.name)) {
      write(p.text + pieces[i + 1].text);
      i += 1;
    } else {
      write(p.text);
      level += 1;
    }
  }
  return lines.join('\n');
}

/** A token of markup text: a class name for the style sheet, or null for plain text. */
export interface MarkupToken {
  cls: string | null;
  text: string;
}

const COMMENT = /<!--[\s\S]*?(?:-->|$)/y;
const CDATA = /<!\[CDATA\[[\s\S]*?(?:\]\]>|$)/y;
const OPENER = /<[A-Za-z_/?!]/y;
const NAME = /[\w:.-]+/y;
const SPACE = /\s+/y;
const ATTR_NAME = /[^\s=>/]+/y;
const EQUALS = /\s*=\s*/y;
const VALUE = /"[^"]*"?|'[^']*'?|[^\s>]+/y;
const CLOSER = /\/>|\?>|>/y;
const PLAIN = /[\s\S][^<]*/y;

function take(re: RegExp, text: string, at: number): string | null {
  re.lastIndex = at;
  const m = re.exec(text);
  return m && m[0].length > 0 ? m[0] : null;
}

/** Splits markup into classed tokens in one linear pass; text outside tags stays plain. */
export function tokenizeMarkup(text: string): MarkupToken[] {
  const out: MarkupToken[] = [];
  const push = (cls: string | null, t: string) => out.push({ cls, text: t });
  let at = 0;
  while (at < text.length) {
    let t: string | null;
    if (text.startsWith('<!--', at) && (t = take(COMMENT, text, at))) {
      push('x-comment', t);
      at += t.length;
      continue;
    }
    if (text.startsWith('<![CDATA[', at) && (t = take(CDATA, text, at))) {
      push('x-cdata', t);
      at += t.length;
      continue;
    }
    if (take(OPENER, text, at)) {
      const next = text[at + 1];
      const opener = next === '/' || next === '?' || next === '!' ? '<' + next : '<';
      push('j-punct', opener);
      at += opener.length;
      if ((t = take(NAME, text, at))) {
        push('x-tag', t);
        at += t.length;
      }
      while (at < text.length) {
        if ((t = take(CLOSER, text, at))) {
          push('j-punct', t);
          at += t.length;
          break;
        }
        if ((t = take(SPACE, text, at))) {
          push(null, t);
        } else if ((t = take(ATTR_NAME, text, at))) {
          push('x-attr', t);
          at += t.length;
          const eq = take(EQUALS, text, at);
          if (eq === null || !eq.includes('=')) continue;
          push('j-punct', eq);
          at += eq.length;
          if ((t = take(VALUE, text, at))) push('j-str', t);
          else continue;
        } else {
          t = text[at];
          push(null, t);
        }
        at += t.length;
      }
      continue;
    }
    t = take(PLAIN, text, at)!;
    push(null, t);
    at += t.length;
  }
  return out;
}
