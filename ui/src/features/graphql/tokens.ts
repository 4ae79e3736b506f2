// The tokens of a GraphQL text as the editor sees it while it is being typed: `{{name}}`
// references, comments, strings (unterminated ones run to the end of the line), variables,
// directives, numbers, names and punctuation. Anything else is skipped.

export type TokenKind = 'ref' | 'comment' | 'string' | 'variable' | 'directive' | 'number' | 'name' | 'punct';

export interface Token {
  kind: TokenKind;
  text: string;
  start: number;
}

const TOKEN =
  /(\{\{[^{}\n]*\}\})|(#[^\n]*)|("""(?:[\s\S]*?"""|[^\n]*)|"(?:\\.|[^"\\\n])*"?)|(\$[_A-Za-z][_0-9A-Za-z]*)|(@[_A-Za-z][_0-9A-Za-z]*)|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([_A-Za-z][_0-9A-Za-z]*)|(\.\.\.|[{}[\]()!=:|&$@,])/g;

const KINDS: TokenKind[] = ['ref', 'comment', 'string', 'variable', 'directive', 'number', 'name', 'punct'];

export function tokenize(text: string): Token[] {
  const out: Token[] = [];
  for (const m of text.matchAll(TOKEN)) {
    const group = m.findIndex((g, i) => i > 0 && g !== undefined);
    out.push({ kind: KINDS[group - 1], text: m[0], start: m.index });
  }
  return out;
}

/** A `{{name}}` reference: no braces or line feeds inside. */
export const REFERENCE = /\{\{[^{}\n]*\}\}/g;

export const KEYWORDS = new Set([
  'query', 'mutation', 'subscription', 'fragment', 'on', 'true', 'false', 'null', 'schema', 'type', 'input', 'enum',
  'scalar', 'interface', 'union', 'directive', 'extend', 'implements', 'repeatable',
]);
