// The URL text and its query rows. The rows hold values as the user means them; the URL text shows
// them as they go on the wire. The core's query encoding escapes "&", "#", "=", "+", blanks, controls
// and a "%" that starts no escape, and leaves an escape already written alone; the field escapes the
// same characters so the text and the table round-trip, and `{{name}}` references stay as written.
// One rule for "+": in a row it is a plus (%2B in the URL), in the URL text it is what a server
// reading the query as a form sees, a space.
import type { HttpRequest, KeyValue } from './types';
import { isEnabled } from './model';

const REFERENCE = /\{\{\s*[^{}\s]+\s*\}\}/y;
const ESCAPE = /%([0-9A-Fa-f]{2})/y;

function needsEscape(code: number): boolean {
  return code === 0x26 || code === 0x23 || code === 0x3d || code === 0x2b || code === 0x25 || code <= 0x20 || code === 0x7f;
}

/** The length of the `{{name}}` reference that starts at `at`, or 0. */
function referenceAt(text: string, at: number): number {
  if (text.charCodeAt(at) !== 0x7b || text.charCodeAt(at + 1) !== 0x7b) return 0;
  REFERENCE.lastIndex = at;
  return REFERENCE.exec(text)?.[0].length ?? 0;
}

function escapeAt(text: string, at: number): number | null {
  ESCAPE.lastIndex = at;
  const m = ESCAPE.exec(text);
  return m ? parseInt(m[1], 16) : null;
}

/**
 * The text with every `{{name}}` reference kept as written and the rest rewritten piece by piece:
 * `piece` gets the index and answers the replacement and how many characters it stands for.
 */
function outsideReferences(text: string, piece: (at: number) => [string, number]): string {
  let out = '';
  for (let i = 0; i < text.length; ) {
    const ref = referenceAt(text, i);
    const [next, used] = ref > 0 ? [text.slice(i, i + ref), ref] : piece(i);
    out += next;
    i += used;
  }
  return out;
}

/** One key or value as query text: the characters the query syntax needs are escaped. */
export function encodeQueryPart(text: string): string {
  return outsideReferences(text, (i) => {
    const code = text.charCodeAt(i);
    // An escape already written passes as it is, as the core sends it; a "%" that starts none is escaped.
    const written = code === 0x25 && escapeAt(text, i) !== null;
    return [needsEscape(code) && !written ? `%${code.toString(16).toUpperCase().padStart(2, '0')}` : text[i], 1];
  });
}

/** The inverse of `encodeQueryPart`: only the escapes it makes are decoded, a "+" is a space, references stay as written. */
export function decodeQueryPart(text: string): string {
  return outsideReferences(text, (i) => {
    if (text[i] === '+') return [' ', 1];
    const code = escapeAt(text, i);
    return code !== null && needsEscape(code) ? [String.fromCharCode(code), 3] : [text[i], 1];
  });
}

/** Splits at every `sep` outside a `{{name}}` reference. */
function splitOutsideReferences(text: string, sep: string, limit = Infinity): string[] {
  const pieces: string[] = [];
  let from = 0;
  for (let i = 0; i < text.length && pieces.length + 1 < limit; ) {
    const ref = referenceAt(text, i);
    if (ref > 0) {
      i += ref;
    } else if (text[i] === sep) {
      pieces.push(text.slice(from, i));
      from = i += 1;
    } else {
      i += 1;
    }
  }
  pieces.push(text.slice(from));
  return pieces;
}

export function splitUrl(text: string): { url: string; params: KeyValue[] } {
  const hash = splitOutsideReferences(text, '#', 2)[0];
  const [url, query] = splitOutsideReferences(hash, '?', 2);
  if (query === undefined) return { url, params: [] };
  const params = splitOutsideReferences(query, '&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const [key, value = ''] = splitOutsideReferences(piece, '=', 2);
      return { key: decodeQueryPart(key), value: decodeQueryPart(value), enabled: true };
    });
  return { url, params };
}

export function joinUrl(url: string, rows: KeyValue[]): string {
  const pieces = rows
    .filter((r) => isEnabled(r) && r.key !== '')
    .map((r) => (r.value === '' ? encodeQueryPart(r.key) : `${encodeQueryPart(r.key)}=${encodeQueryPart(r.value)}`));
  if (pieces.length === 0) return url;
  return url + (url.includes('?') ? '&' : '?') + pieces.join('&');
}
/** Takes a typed URL into the request: its query becomes the enabled rows, disabled rows stay after them. */
export function applyUrl(request: HttpRequest, text: string): HttpRequest {
  const { url, params } = splitUrl(text);
  const next = [...params, ...request.params.filter((r) => !isEnabled(r))];
  // A key in the path keeps the rows as they were, so the table that shows them is left alone.
  const old = request.params;
  const same = next.length === old.length && next.every((r, i) => r === old[i] || (r.key === old[i].key && r.value === old[i].value && isEnabled(old[i])));
  return { ...request, url, params: same ? old : next };
}

export function isCurlCommand(text: string): boolean {
  return /^\s*curl(\.exe)?\s/i.test(text);
}
