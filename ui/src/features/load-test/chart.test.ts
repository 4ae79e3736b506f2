import { describe, expect, it } from 'vitest';
import type { LoadTick } from '../../ipc/commands';
import { chartTop, endLabels, gridLabel, nearestTick, seriesPoints, type SeriesSpec } from './chart';

const tick = (elapsedSecs: number, rps = 0): LoadTick => ({
  elapsedSecs, activeUsers: 1, requests: 0, failed: 0, rps, p50: 0, p95: 0, p99: 0, avg: 0, totalRequests: 0, totalFailed: 0,
});
const rps: SeriesSpec = { key: 'rps', label: 'Requests/s', color: 'red', value: (t) => t.rps };
const same: SeriesSpec = { key: 'b', label: 'Failed/s', color: 'blue', value: (t) => t.rps };
const grid = (top: number) => [0, 0.25, 0.5, 0.75, 1].map((f) => gridLabel(f * top));

describe('live load chart', () => {
  // A largest value of 12,000 read 3.8k / 7.5k / 11k; each grid step is round now.
  it.each([
    [0, 1, ['0', '0.25', '0.5', '0.75', '1']],
    [1, 2, ['0', '0.5', '1', '1.5', '2']],
    [37, 40, ['0', '10', '20', '30', '40']],
    [950, 1000, ['0', '250', '500', '750', '1k']],
    [7300, 8000, ['0', '2k', '4k', '6k', '8k']],
    [12000, 20000, ['0', '5k', '10k', '15k', '20k']],
    [3.3, 4, ['0', '1', '2', '3', '4']],
  ])('largest %s: top %s, grid %j', (largest, top, labels) => {
    expect(chartTop(largest)).toBe(top);
    expect(grid(top)).toEqual(labels);
    expect(chartTop(largest)).toBeGreaterThanOrEqual(largest * 1.05);
  });
  it('draws a single point without ticks, and lines that end before the span', () => {
    expect(seriesPoints([], rps, 30, 1)).toBe('40.0,150.0');
    expect(endLabels([], [rps], 30, 1)).toEqual([]);
    expect(seriesPoints([tick(1, 10), tick(2, 20)], rps, 30, 40)).toBe('51.5,115.0 63.1,80.0');
  });
  it('keeps end labels 11 units apart, the second below the first', () => {
    const labels = endLabels([tick(1, 20)], [rps, same], 2, 40);
    expect(labels.map((l) => l.text)).toEqual(['Requests', 'Failed']);
    expect(labels[1].y - labels[0].y).toBe(11);
    expect(labels[0].x).toBe(40 + 173 + 5);
    expect(labels[0].anchor).toBe('start');
  });
  it('ends a label left of its point when it would run past the right edge', () => {
    // The last tick at the end of the span: "Requests" (about 47 units) has only 29 to its right.
    const [label] = endLabels([tick(2, 20)], [rps], 2, 40);
    expect(label).toMatchObject({ text: 'Requests', anchor: 'end', x: 386 - 5 });
  });
  it('picks the nearest tick under the pointer, the earliest on a tie', () => {
    const ticks = [tick(1), tick(2), tick(3)];
    expect(nearestTick([], 0.5, 10)).toBe(-1);
    // x share of 1.5 s on a 4 s span: (40 + 1.5/4 × 346) / 420
    expect(nearestTick(ticks, (40 + (1.5 / 4) * 346) / 420, 4)).toBe(0);
    expect(nearestTick(ticks, 1, 4)).toBe(2);
  });
});
