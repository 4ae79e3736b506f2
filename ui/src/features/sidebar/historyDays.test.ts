// A zone with clock changes, set before any date is made: one local day of 23 hours, one of 25.
process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import { dayLabel, shortUrl, withDayHeadings } from './historyDays';

describe('history days', () => {
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  it.each([
    ['same day', at(2026, 3, 10, 0, 1), at(2026, 3, 10, 23, 59), 'Today'],
    ['just before midnight', at(2026, 3, 9, 23, 59), at(2026, 3, 10, 0, 1), 'Yesterday'],
    ['two days ago', at(2026, 3, 8, 23, 59), at(2026, 3, 10, 0, 1), 'Sun, Mar 8'],
    // Whatever the zone, the day a clock change lies next to is still "Yesterday".
    ['across a clock change (spring)', at(2026, 3, 29, 1, 30), at(2026, 3, 30, 0, 30), 'Yesterday'],
    ['across a clock change (autumn)', at(2026, 10, 25, 0, 10), at(2026, 10, 26, 23, 50), 'Yesterday'],
  ])('%s', (_, when, now, text) => {
    expect(dayLabel(when, now, 'en-US')).toBe(text);
  });

  it('puts a heading before each new day only', () => {
    const now = at(2026, 3, 10, 12);
    const list = [{ at: at(2026, 3, 10, 11) }, { at: at(2026, 3, 10, 9) }, { at: at(2026, 3, 9, 9) }, { at: at(2026, 3, 2, 9) }];
    const out = withDayHeadings(list, now, 'en-US').map((x) => ('heading' in x ? x.heading : '·'));
    expect(out).toEqual(['Today', '·', '·', 'Yesterday', '·', 'Mon, Mar 2', '·']);
  });

  it.each([
    ['https://api.x/y', 'api.x/y'], ['http://h', 'h'], ['HTTPS://h', 'HTTPS://h'], ['ws://h', 'ws://h'],
  ])('shortUrl %s', (url, out) => {
    expect(shortUrl(url)).toBe(out);
  });
});
