import { describe, expect, it } from 'vitest';
import type { Cookie } from '../../ipc/commands';
import { BEFORE_1970, domainList, expiryFieldText, initialSelection, newCookie, parseExpiry, savedCookies, typedDomain } from './cookieRules';

const c = (domain: string, name = 'a'): Cookie => ({ ...newCookie(domain), name });
const stored = [c('example.com'), c('api.example.com'), c('other.test'), c('example.com', 'b')];

describe('cookie panel rules', () => {
  it.each<[string | undefined, string | null]>([
    ['api.example.com', 'api.example.com'],
    // The first stored parent in list order, as listed by the core.
    ['v2.api.example.com', 'example.com'],
    ['www.example.com', 'example.com'],
    ['badexample.com', 'example.com'],
    ['nowhere.dev', 'example.com'],
    [undefined, 'example.com'],
  ])('the initial domain for %s is %s', (initial, selected) => expect(initialSelection(stored, initial)).toBe(selected));

  it('no cookies select nothing', () => expect(initialSelection([], 'a.b')).toBeNull());

  it('the domain list counts and sorts, and keeps a selected domain with no cookies', () => {
    expect(domainList(stored, 'new.test')).toEqual([
      { domain: 'api.example.com', count: 1 },
      { domain: 'example.com', count: 2 },
      { domain: 'new.test', count: 0 },
      { domain: 'other.test', count: 1 },
    ]);
  });

  it('rows without a name are not saved', () => {
    expect(savedCookies([c('a.b', ' '), c('a.b', 'x'), c('a.b', '')]).map((x) => x.name)).toEqual(['x']);
  });

  it.each<[string, string | null]>([
    ['  .API.Example.com ', 'api.example.com'],
    ['..x', '.x'],
    ['   ', null],
  ])('the typed domain %j', (text, domain) => expect(typedDomain(text)).toBe(domain));

  it.each<[string, ReturnType<typeof parseExpiry>]>([
    ['', { expires: null }],
    ['1969-12-31T23:59', { error: BEFORE_1970 }],
    ['0069-01-01T00:00', { error: BEFORE_1970 }],
    ['garbage', { error: 'Not a date and time.' }],
  ])('the expiry %j', (text, result) => expect(parseExpiry(text)).toEqual(result));

  it('an expiry reads back as the same local date and time', () => {
    const r = parseExpiry('2030-05-06T07:08');
    expect('expires' in r && r.expires).toBe(new Date(2030, 4, 6, 7, 8).getTime());
    expect(expiryFieldText((r as { expires: number }).expires)).toBe('2030-05-06T07:08');
    expect(expiryFieldText(null)).toBe('');
  });
});
