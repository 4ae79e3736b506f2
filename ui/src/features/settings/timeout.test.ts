import { describe, expect, it } from 'vitest';
import { checkedWhen, parseTimeout, systemName } from './timeout';

describe('settings texts', () => {
  it.each([
    ['30', 30000], ['0.5', 500], ['2.5', 2500], ['0.25', 250], ['0.0004', 1], ['0', null], ['', null], ['  ', null], ['-3', null], ['abc', null], ['1e3', 1000000],
  ])('timeout %j gives %j', (text, ms) => {
    expect(parseTimeout(text)).toBe(ms);
  });

  const now = Date.UTC(2026, 0, 10, 12);
  it.each([
    [null, 'not yet'], [now - 30_000, 'just now'], [now - 90_000, '2 min ago'], [now - 59 * 60_000, '59 min ago'], [now - 150 * 60_000, '3 h ago'],
  ])('last checked %j', (at, text) => {
    expect(checkedWhen(at, now)).toBe(text);
  });

  it.each([['MacIntel', 'macOS'], ['Win32', 'Windows'], ['Linux x86_64', 'Linux'], ['FreeBSD', 'FreeBSD'], ['', 'Unknown']])('system of %j', (p, name) => {
    expect(systemName(p)).toBe(name);
  });
});
