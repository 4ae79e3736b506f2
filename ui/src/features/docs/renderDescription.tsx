// The description editor's Markdown dialect, close to the exported page's but not the same:
// paragraphs, headings (# to ####, shown two levels smaller), lists, fenced code; inside them
// code, bold, emphasis and links. Everything becomes elements and text nodes: no text is ever
// read as HTML, and a link keeps its target only for http, https, mailto and "#".
import type { ComponentChildren, VNode } from 'preact';

const FENCE = '```';
const HEADING = /^(#{1,4})\s+(\S.*)$/;
const ITEM = /^([-*]|\d+\.)\s+(.*)$/;
const CODE_SPAN = /`([^`]+)`/g;
const STRONG = /\*\*(.+?)\*\*/g;
const EM = /(?<![*\w])[*_](\S(?:.*?\S)?)[*_](?![*\w])/g;
const LINK = /\[([^\]]*)\]\(([^\s)]+)\)/g;
const SAFE_TARGET = /^(https?:|mailto:|#)/;

type Piece = string | VNode;

// Splits `text` at each match of `re`: the text between matches through `rest`, each match
// through `wrap`.
function splitBy(text: string, re: RegExp, wrap: (m: RegExpExecArray) => Piece, rest: (t: string) => Piece[]): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > at) out.push(...rest(text.slice(at, m.index)));
    out.push(wrap(m));
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push(...rest(text.slice(at)));
  return out;
}

const links = (t: string): Piece[] =>
  splitBy(t, LINK, (m) => (SAFE_TARGET.test(m[2]) ? <a href={m[2]} target="_blank" rel="noopener">{m[1]}</a> : m[1]), (x) => [x]);
const emphasis = (t: string): Piece[] => splitBy(t, EM, (m) => <em>{links(m[1])}</em>, links);
const strong = (t: string): Piece[] => splitBy(t, STRONG, (m) => <strong>{emphasis(m[1])}</strong>, emphasis);

/** One line or paragraph's inline content. */
export function renderInline(text: string): ComponentChildren {
  return splitBy(text, CODE_SPAN, (m) => <code>{m[1]}</code>, strong);
}

/** The blocks of a description. */
export function renderDescription(text: string): VNode[] {
  const lines = text.split('\n');
  const out: VNode[] = [];
  let paragraph: string[] = [];
  let list: { ordered: boolean; items: string[] } | null = null;
  const flushParagraph = () => {
    if (paragraph.length) out.push(<p>{renderInline(paragraph.join(' '))}</p>);
    paragraph = [];
  };
  const flushList = () => {
    if (!list) return;
    const items = list.items.map((item) => <li>{renderInline(item)}</li>);
    out.push(list.ordered ? <ol>{items}</ol> : <ul>{items}</ul>);
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const t = lines[i].trim();
    if (t.startsWith(FENCE)) {
      flushParagraph();
      flushList();
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith(FENCE); i++) code.push(lines[i]);
      out.push(<pre>{code.join('\n')}</pre>);
      continue;
    }
    if (t === '') {
      flushParagraph();
      flushList();
      continue;
    }
    const heading = HEADING.exec(t);
    if (heading) {
      flushParagraph();
      flushList();
      const level = Math.min(heading[1].length + 2, 6);
      const Tag = `h${level}` as 'h3';
      out.push(<Tag>{renderInline(heading[2])}</Tag>);
      continue;
    }
    const item = ITEM.exec(t);
    if (item) {
      flushParagraph();
      const ordered = /^\d/.test(item[1]);
      if (list && list.ordered !== ordered) flushList();
      if (!list) list = { ordered, items: [] };
      list.items.push(item[2]);
      continue;
    }
    paragraph.push(t);
  }
  flushParagraph();
  flushList();
  return out;
}
