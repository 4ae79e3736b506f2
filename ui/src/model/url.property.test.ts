import { describe, expect, it } from 'vitest';
import type { KeyValue } from './types';
import { applyUrl, encodeQueryPart, joinUrl, splitUrl } from './url';
import { newRequest } from './model';

// A small seeded generator, so a failing case is the same on every run and can be read back.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const CHARS = ['a', 'Z', '0', '9', 'F', ' ', '&', '=', '#', '?', '%', '+', '/', ':', '{', '}', '"', 'é', '😀', '\t', '\u007f', '~'];
const REFERENCES = ['{{id}}', '{{ token }}', '{{a&b}}', '{{x=y}}', '{{$randomInt}}'];

function text(next: () => number, max: number): string {
  let out = '';
  const length = Math.floor(next() * max);
  for (let i = 0; i < length; i++) {
    const piece = next() < 0.1 ? REFERENCES[Math.floor(next() * REFERENCES.length)] : CHARS[Math.floor(next() * CHARS.length)];
    // Two braces in a row only ever start a reference here: a half-typed one has no single meaning.
    if (piece === '{' && out.endsWith('{')) continue;
    out += piece;
  }
  return out;
}

/** The query text as a server reads it: escapes compare without regard to the case of their digits. */
function wire(part: string): string {
  return encodeQueryPart(part).replace(/%[0-9a-f]{2}/gi, (e) => e.toUpperCase());
}

/** True when the text holds an escape of a character the query syntax needs, written by hand. */
function holdsSyntaxEscape(value: string): boolean {
  return /%(2[0356bB]|3[dD]|[01][0-9A-Fa-f]|7[fF])/.test(value.replace(/\{\{\s*[^{}\s]+\s*\}\}/g, ''));
}

describe('the URL field and the Params table', () => {
  it('round-trip every key and value through the URL text', () => {
    const next = random(65);
    for (let run = 0; run < 1000; run++) {
      const rows: KeyValue[] = Array.from({ length: 1 + Math.floor(next() * 4) }, () => ({
        key: text(next, 8) || 'k',
        value: text(next, 12),
        enabled: true,
      }));
      const joined = joinUrl('http://h/p', rows);
      const back = splitUrl(joined);
      expect(back.url, joined).toBe('http://h/p');
      expect(back.params.length, joined).toBe(rows.length);
      back.params.forEach((r, i) => {
        // What goes on the wire is always the same; the text is the same unless the user wrote an escape.
        expect(wire(r.key), joined).toBe(wire(rows[i].key));
        expect(wire(r.value), joined).toBe(wire(rows[i].value));
        if (!holdsSyntaxEscape(rows[i].key + rows[i].value)) expect(r, joined).toEqual(rows[i]);
      });
      expect(wire(joinUrl(back.url, back.params))).toBe(wire(joined));
    }
  });

  it('reads "+" one way: a plus in a row, a space in the URL text', () => {
    const rows: KeyValue[] = [{ key: 'c++', value: '1+1 = 2', enabled: true }];
    const joined = joinUrl('http://h/p', rows);
    expect(joined).toBe('http://h/p?c%2B%2B=1%2B1%20%3D%202');
    expect(splitUrl(joined).params).toEqual(rows);
    // Typed in the URL, a "+" is the space a form reader sees; shown again, it is that space's escape.
    const typed = splitUrl('http://h/p?q=a+b&p=a%2Bb');
    expect(typed.params).toEqual([{ key: 'q', value: 'a b', enabled: true }, { key: 'p', value: 'a+b', enabled: true }]);
    expect(joinUrl(typed.url, typed.params)).toBe('http://h/p?q=a%20b&p=a%2Bb');
    expect(splitUrl(joinUrl(typed.url, typed.params))).toEqual(typed);
  });

  it('keeps a value with "&" and "=" through an edit of the URL', () => {
    const request = newRequest({ url: 'http://h/s', params: [{ key: 'q', value: 'a b&c=d', enabled: true }] });
    const shown = joinUrl(request.url, request.params);
    const edited = applyUrl(applyUrl(request, `${shown}x`), shown);
    expect(edited.params).toEqual([{ key: 'q', value: 'a b&c=d', enabled: true }]);
  });
});
