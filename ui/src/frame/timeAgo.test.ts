import { describe, expect, it } from 'vitest';
import { timeAgo } from './timeAgo';

const now = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (ms: number) => timeAgo(now - ms, now);

describe('timeAgo', () => {
  it.each([
    [0, 'just now'],
    [29_000, 'just now'],
    [90_000, '2m ago'],
    [59 * 60_000, '59m ago'],
    [60 * 60_000, '1h ago'],
    [23 * 3_600_000, '23h ago'],
    [30 * 3_600_000, 'Yesterday'],
    [47 * 3_600_000, 'Yesterday'],
  ])('%i ms ago reads %s', (ms, text) => {
    expect(ago(ms)).toBe(text);
  });

  it('gives the short date from two days on', () => {
    const time = now - 3 * 86_400_000;
    expect(timeAgo(time, now)).toBe(new Date(time).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
  });
});
