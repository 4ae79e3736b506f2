// The geometry of the live load chart: view box 420 × 170, plot from x 40 to 386 and y 10 to 150.
import type { LoadTick } from '../../ipc/commands';

export const VIEW_W = 420;
export const VIEW_H = 170;
export const LEFT = 40;
export const RIGHT = 386;
export const TOP = 10;
export const BOTTOM = 150;
const PLOT_W = RIGHT - LEFT;
const PLOT_H = BOTTOM - TOP;

const STEPS = [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10];

/** The round top of the value axis for the largest value. */
export function chartTop(largest: number): number {
  const v = largest * 1.05;
  if (!(v > 0)) return 1;
  const t = 10 ** Math.floor(Math.log10(v));
  for (const s of STEPS) if (s * t >= v) return s * t;
  return 10 * t;
}

export function gridLabel(v: number): string {
  if (v >= 10000) return `${Math.round(v / 1000)}k`;
  if (v >= 1000) return `${(v / 1000).toFixed(1)}k`;
  if (v >= 10) return v.toFixed(0);
  return (Math.round(v * 10) / 10).toFixed(1);
}

export const xOf = (t: number, span: number) => LEFT + (t / span) * PLOT_W;
export const yOf = (v: number, top: number) => TOP + (1 - v / top) * PLOT_H;

export interface SeriesSpec {
  key: string;
  label: string;
  color: string;
  value(tick: LoadTick): number;
}

export function largestValue(ticks: LoadTick[], series: SeriesSpec[]): number {
  let top = 0;
  for (const s of series) for (const t of ticks) top = Math.max(top, s.value(t));
  return top;
}

/** The points attribute of one series; the single point (40, 150) without ticks. */
export function seriesPoints(ticks: LoadTick[], s: SeriesSpec, span: number, top: number): string {
  if (ticks.length === 0) return `${LEFT.toFixed(1)},${BOTTOM.toFixed(1)}`;
  return ticks.map((t) => `${xOf(t.elapsedSecs, span).toFixed(1)},${yOf(s.value(t), top).toFixed(1)}`).join(' ');
}

/** End labels at the last tick, top to bottom, each at least 11 units below the one above. */
export function endLabels(ticks: LoadTick[], series: SeriesSpec[], span: number, top: number) {
  if (ticks.length === 0) return [];
  const last = ticks[ticks.length - 1];
  const x = xOf(last.elapsedSecs, span) + 5;
  const labels = series
    .map((s) => ({ key: s.key, color: s.color, text: s.label.replace('/s', ''), y: yOf(s.value(last), top) + 3 }))
    .sort((a, b) => a.y - b.y);
  for (let i = 1; i < labels.length; i++) if (labels[i].y < labels[i - 1].y + 11) labels[i].y = labels[i - 1].y + 11;
  return labels.map((l) => ({ ...l, x }));
}

/** The index of the tick nearest in time to a pointer at `share` (0..1) of the drawn width; the earliest on a tie. */
export function nearestTick(ticks: LoadTick[], share: number, span: number): number {
  if (ticks.length === 0) return -1;
  const t = ((share * VIEW_W - LEFT) / PLOT_W) * span;
  let best = 0;
  for (let i = 1; i < ticks.length; i++) {
    if (Math.abs(ticks[i].elapsedSecs - t) < Math.abs(ticks[best].elapsedSecs - t)) best = i;
  }
  return best;
}
