// A small Markdown subset, read line by line into blocks: fenced code, bulleted lists (numbered
// items are bulleted too), small headings and paragraphs; inside them `code` and **bold**.
// The result is data that a view turns into elements: no text is ever parsed as HTML.

export type Inline = { kind: 'text' | 'code' | 'bold'; text: string };

export type MdBlock =
  | { kind: 'code'; text: string }
  | { kind: 'list'; items: Inline[][] }
  | { kind: 'heading'; content: Inline[] }
  | { kind: 'paragraph'; content: Inline[] };

const FENCE = /^```/;
const ITEM = /^\s*(?:[-*]|\d+\.)\s+/;
const HEADING = /^#{1,6} /;

/** Text between single backticks becomes code, between double asterisks bold; nothing else. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const push = (kind: Inline['kind'], t: string) => {
    if (t === '') return;
    const last = out[out.length - 1];
    if (kind === 'text' && last?.kind === 'text') last.text += t;
    else out.push({ kind, text: t });
  };
  let i = 0;
  let plain = '';
  while (i < text.length) {
    if (text[i] === '`') {
      const end = text.indexOf('`', i + 1);
      if (end > i + 1) {
        push('text', plain);
        plain = '';
        push('code', text.slice(i + 1, end));
        i = end + 1;
        continue;
      }
    } else if (text.startsWith('**', i)) {
      const end = text.indexOf('**', i + 2);
      if (end > i + 2) {
        push('text', plain);
        plain = '';
        push('bold', text.slice(i + 2, end));
        i = end + 2;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  push('text', plain);
  return out;
}

export function parseMarkdown(source: string): MdBlock[] {
  const lines = source.split(/\r?\n/);
  const blocks: MdBlock[] = [];
  let i = 0;
  const startsBlock = (line: string) => FENCE.test(line) || ITEM.test(line) || HEADING.test(line);
  while (i < lines.length) {
    const line = lines[i];
    if (FENCE.test(line)) {
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !FENCE.test(lines[i])) body.push(lines[i++]);
      i += 1; // the closing fence, when there is one
      blocks.push({ kind: 'code', text: body.join('\n') });
    } else if (ITEM.test(line)) {
      const items: Inline[][] = [];
      while (i < lines.length && ITEM.test(lines[i])) items.push(parseInline(lines[i++].replace(ITEM, '')));
      blocks.push({ kind: 'list', items });
    } else if (HEADING.test(line)) {
      blocks.push({ kind: 'heading', content: parseInline(line.replace(/^#{1,6} /, '')) });
      i += 1;
    } else if (line.trim() !== '') {
      const parts = [line];
      i += 1;
      while (i < lines.length && lines[i].trim() !== '' && !startsBlock(lines[i])) parts.push(lines[i++]);
      blocks.push({ kind: 'paragraph', content: parseInline(parts.join(' ')) });
    } else i += 1;
  }
  return blocks;
}
