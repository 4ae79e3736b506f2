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
  it('rounds the top up to a round figure', () => {
    expect(chartTop(0)).toBe(1);
    expect(chartTop(37)).toBe(40);
    expect(chartTop(950)).toBe(1000);
    expect(chartTop(12000)).toBe(15000);
    expect(chartTop(1)).toBe(1.5);
  });
  it('labels the grid', () => {
    expect(grid(1)).toEqual(['0.0', '0.3', '0.5', '0.8', '1.0']);
    expect(grid(40)).toEqual(['0.0', '10', '20', '30', '40']);
    expect(grid(1000)).toEqual(['0.0', '250', '500', '750', '1.0k']);
    expect(grid(15000)).toEqual(['0.0', '3.8k', '7.5k', '11k', '15k']);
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
  });
  it('picks the nearest tick under the pointer, the earliest on a tie', () => {
    const ticks = [tick(1), tick(2), tick(3)];
    expect(nearestTick([], 0.5, 10)).toBe(-1);
    // x share of 1.5 s on a 4 s span: (40 + 1.5/4 × 346) / 420
    expect(nearestTick(ticks, (40 + (1.5 / 4) * 346) / 420, 4)).toBe(0);
    expect(nearestTick(ticks, 1, 4)).toBe(2);
  });
});
