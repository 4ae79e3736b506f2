// `{{name}}` references in user text: splitting for colour, the state of a name, the
// completion list and what accepting an item does to the text. No Preact here.
import type { VariableSources } from '../../state/derived';
import { DYNAMIC_VARIABLES, dynamicVariable } from './dynamic';

export type VariableState = 'ok' | 'dynamic' | 'missing';

export interface VariableToken {
  /** As written, braces and blanks included. */
  text: string;
  name: string;
  state: VariableState;
}

/** A plain run is a string, a reference a token. */
export type Highlighted = Array<string | VariableToken>;

const has = (sources: VariableSources, name: string) => Object.prototype.hasOwnProperty.call(sources, name);

export function variableState(name: string, sources: VariableSources | null): VariableState {
  if (sources && has(sources, name)) return 'ok';
  return dynamicVariable(name) ? 'dynamic' : 'missing';
}

// The name is the shortest brace-free run, so in "{{{a}}}" the reference is the inner "{{a}}".
const REFERENCE = /\{\{([^{}]*?)\}\}/g;

export function highlightVariables(text: string, sources: VariableSources | null): Highlighted {
  const out: Highlighted = [];
  if (!text.includes('{{')) return text === '' ? out : [text];
  let at = 0;
  for (const m of text.matchAll(REFERENCE)) {
    const index = m.index ?? 0;
    if (index > at) out.push(text.slice(at, index));
    const name = m[1].trim();
    out.push({ text: m[0], name, state: variableState(name, sources) });
    at = index + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

/** The characters a completion query is made of. */
const NAME_CHAR = /[\p{L}\p{N}_$.\-]/u;
const LEADING_NAME_THEN_CLOSE = /^[\p{L}\p{N}_$.\-]*\s*\}\}/u;

export interface CompletionContext {
  /** Index of the "{{" that opened the reference. */
  start: number;
  query: string;
}

/**
 * The reference being typed when the text before `caret` ends with "{{", optional blanks and a
 * run of name characters; null otherwise. Scans back from the caret only.
 */
export function completionAt(text: string, caret: number): CompletionContext | null {
  return completionIn(caret === text.length ? text : text.slice(0, caret), 0) ?? null;
}

/**
 * completionAt over `before`, the text just before the caret, which starts at `offset` of the
 * whole text; undefined when the answer depends on what lies before it.
 */
export function completionIn(before: string, offset: number): CompletionContext | null | undefined {
  let i = before.length;
  while (i > 0 && NAME_CHAR.test(before[i - 1])) i--;
  const queryStart = i;
  while (i > 0 && /\s/.test(before[i - 1])) i--;
  if (i > 0 && before[i - 1] !== '{') return null;
  if (i < 2) return offset > 0 ? undefined : null;
  if (before[i - 2] !== '{') return null;
  return { start: offset + i - 2, query: before.slice(queryStart) };
}

export interface CompletionItem {
  name: string;
  detail: string;
  badge: string;
  dynamic: boolean;
}

export const COMPLETION_LIMIT = 50;
const DETAIL_LENGTH = 60;
/** Secrets never show their value; the length is not given away either. */
export const SECRET_MASK = '••••••••';

export function isSecretName(name: string): boolean {
  return name.startsWith('secret:');
}

export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + '…' : text;
}

function badgeOf(source: VariableSources[string]): string {
  if (source.source === 'runtime') return 'runtime';
  if (source.source === 'collection') return 'collection';
  return source.sourceName || 'env';
}

export function completionItems(query: string, sources: VariableSources): CompletionItem[] {
  const q = query.toLowerCase();
  const prefixClass = (name: string) => (name.toLowerCase().startsWith(q) ? 0 : 1);
  const names = Object.keys(sources).filter((n) => n.toLowerCase().includes(q));
  names.sort((a, b) => prefixClass(a) - prefixClass(b) || a.localeCompare(b));
  const items: CompletionItem[] = names.map((name) => {
    const { value } = sources[name];
    const detail = isSecretName(name) ? SECRET_MASK : value === '' ? '(empty)' : cut(value, DETAIL_LENGTH);
    return { name, detail, badge: badgeOf(sources[name]), dynamic: false };
  });
  if (q.startsWith('$') || q === '' || items.length === 0) {
    const dynamic = DYNAMIC_VARIABLES.filter((d) => d.name.toLowerCase().includes(q) && !has(sources, d.name));
    // Array sort is stable: ties keep the list order.
    dynamic.sort((a, b) => prefixClass(a.name) - prefixClass(b.name));
    for (const d of dynamic) items.push({ name: d.name, detail: d.description, badge: 'dynamic', dynamic: true });
  }
  return items.slice(0, COMPLETION_LIMIT);
}

/** The text after accepting `name` for the reference opened at `start`, and where the caret goes. */
export function acceptCompletion(text: string, caret: number, start: number, name: string): { value: string; caret: number } {
  const after = text.slice(caret);
  const close = LEADING_NAME_THEN_CLOSE.exec(after);
  const rest = close ? after.slice(close[0].length) : after;
  const inserted = `{{${name}}}`;
  return { value: text.slice(0, start) + inserted + rest, caret: start + inserted.length };
}

/** A `{{name}}` without a value that reaches the wire from outside the request's own fields. */
export interface HiddenMissing {
  name: string;
  /** Where it comes from, for a person: "auth from collection “Pets”", "header X-Key from …". */
  from: string;
}

function textsOf(value: unknown): string[] {
  if (typeof value === 'string') return [value];
  if (Array.isArray(value)) return value.flatMap(textsOf);
  if (value && typeof value === 'object') return Object.values(value).flatMap(textsOf);
  return [];
}

/**
 * The missing names in the auth and headers a request inherits: the URL and the request's own
 * fields mark theirs where they are typed, these would go out unseen. `auth` is null when the
 * request sets its own; headers the request sets itself (same name, any case) are left out.
 */
export function hiddenMissing(
  auth: { value: unknown; from: string } | null,
  headers: Array<{ key: string; value: string; enabled?: boolean; from: string }>,
  own: Array<{ key: string; enabled?: boolean }>,
  sources: VariableSources | null,
): HiddenMissing[] {
  const out: HiddenMissing[] = [];
  const seen = new Set<string>();
  const add = (texts: string[], from: string) => {
    for (const t of texts)
      for (const part of highlightVariables(t, sources))
        if (typeof part !== 'string' && part.state === 'missing' && !seen.has(part.name)) {
          seen.add(part.name);
          out.push({ name: part.name, from });
        }
  };
  if (auth) add(textsOf(auth.value), `auth from ${auth.from}`);
  const mine = new Set(own.filter((h) => h.enabled !== false && h.key !== '').map((h) => h.key.toLowerCase()));
  for (const h of headers) {
    if (h.enabled === false || mine.has(h.key.toLowerCase())) continue;
    add([h.key, h.value], `header ${h.key} from ${h.from}`);
  }
  return out;
}
