// The URL text and its query rows. Nothing is percent-decoded or encoded: the user's text
// goes to the core as written.
import type { HttpRequest, KeyValue } from './types';
import { isEnabled } from './model';

export function splitUrl(text: string): { url: string; params: KeyValue[] } {
  const hash = text.indexOf('#');
  const noHash = hash >= 0 ? text.slice(0, hash) : text;
  const q = noHash.indexOf('?');
  if (q < 0) return { url: noHash, params: [] };
  const params = noHash
    .slice(q + 1)
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const eq = piece.indexOf('=');
      return eq < 0
        ? { key: piece, value: '', enabled: true }
        : { key: piece.slice(0, eq), value: piece.slice(eq + 1), enabled: true };
    });
  return { url: noHash.slice(0, q), params };
}

export function joinUrl(url: string, rows: KeyValue[]): string {
  const pieces = rows
    .filter((r) => isEnabled(r) && r.key !== '')
    .map((r) => (r.value === '' ? r.key : `${r.key}=${r.value}`));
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
