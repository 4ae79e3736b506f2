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

// The four grid steps are round figures, so every grid label is one too.
const STEPS = [1, 2, 2.5, 5, 10];

/** The top of the value axis: four round steps that reach the largest value and 5 % above it. */
export function chartTop(largest: number): number {
  const v = (largest * 1.05) / 4;
  if (!(v > 0)) return 1;
  const t = 10 ** Math.floor(Math.log10(v));
  for (const s of STEPS) if (s * t >= v * (1 - 1e-12)) return 4 * s * t;
  return 40 * t;
}

/** A grid value in at most three significant figures: 250, 7.5k, 20k, 0.25. */
export function gridLabel(v: number): string {
  const short = (x: number) => String(Number(x.toPrecision(3)));
  if (v >= 1000) return `${short(v / 1000)}k`;
  return short(v);
}

/** Width of an end label in view units (9.5 px bold text, about 0.62 em a character). */
const labelWidth = (text: string) => text.length * 5.9;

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
  const at = xOf(last.elapsedSecs, span);
  const labels = series
    .map((s) => ({ key: s.key, color: s.color, text: s.label.replace('/s', ''), y: yOf(s.value(last), top) + 3 }))
    .sort((a, b) => a.y - b.y);
  for (let i = 1; i < labels.length; i++) if (labels[i].y < labels[i - 1].y + 11) labels[i].y = labels[i - 1].y + 11;
  // A label that would run past the view's right edge ends left of the point instead.
  return labels.map((l) => {
    const fits = at + 5 + labelWidth(l.text) <= VIEW_W;
    return { ...l, x: fits ? at + 5 : at - 5, anchor: fits ? ('start' as const) : ('end' as const) };
  });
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
