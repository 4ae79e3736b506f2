// Colouring of a GraphQL query, token by token; names are told apart by what stands around them.
import { highlightReferences, type Piece } from '../../ui-kit/code';
import type { VariableSources } from '../../ui-kit/variables';
import { KEYWORDS, tokenize, type Token } from './tokens';

const CLASS: Record<Exclude<Token['kind'], 'name' | 'ref'>, string> = {
  comment: 'g-comment',
  string: 'g-str',
  variable: 'g-var',
  directive: 'g-dir',
  number: 'g-num',
  punct: 'g-punct',
};

/** The class of the name at `i`: keyword, alias (before ":"), type (capital after ":", "on" or "["), field. */
function nameClass(tokens: Token[], i: number): string {
  let n = i + 1;
  while (n < tokens.length && tokens[n].kind === 'comment') n += 1;
  const next = tokens[n];
  const followedByColon = next?.kind === 'punct' && next.text === ':';
  const name = tokens[i].text;
  if (KEYWORDS.has(name) && !followedByColon) return 'g-kw';
  if (followedByColon) return 'g-alias';
  let k = i - 1;
  while (k >= 0 && tokens[k].kind === 'comment') k -= 1;
  const prev = k >= 0 ? tokens[k].text : '';
  if (/^[A-Z]/.test(name) && (prev === ':' || prev === 'on' || prev === '[')) return 'g-type';
  return 'g-field';
}

export function highlightGraphql(text: string, sources: VariableSources | null): Piece[] {
  const out: Piece[] = [];
  const tokens = tokenize(text);
  let at = 0;
  tokens.forEach((t, i) => {
    if (t.start > at) out.push(text.slice(at, t.start));
    if (t.kind === 'ref') {
      if (sources) out.push(...highlightReferences(t.text, sources));
      else out.push({ cls: 'g-ref', text: t.text });
    } else if (t.kind === 'name') {
      out.push({ cls: nameClass(tokens, i), text: t.text });
    } else {
      out.push({ cls: CLASS[t.kind], text: t.text });
    }
    at = t.start + t.text.length;
  });
  if (at < text.length) out.push(text.slice(at));
  return out;
}
