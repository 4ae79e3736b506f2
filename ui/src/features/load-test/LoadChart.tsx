// A small live line chart over the ticks of a run, with a hover read-out of one tick.
import { useState } from 'preact/hooks';
import type { LoadTick } from '../../ipc/commands';
import {
  BOTTOM, LEFT, RIGHT, TOP, VIEW_H, VIEW_W, chartTop, endLabels, gridLabel, largestValue, nearestTick, seriesPoints, xOf, yOf,
  type SeriesSpec,
} from './chart';

export interface LoadChartProps {
  title: string;
  unit: string;
  ticks: LoadTick[];
  /**
   * Changes whenever `ticks` does. The run's list grows in place, and the page's signals skip
   * drawing a component whose props are all the same as before: without it the chart kept the
   * drawing of its first render.
   */
  count: number;
  span: number;
  series: SeriesSpec[];
  format(value: number): string;
}

export function LoadChart({ title, unit, ticks, span, series, format }: LoadChartProps) {
  const [hover, setHover] = useState<number>(-1);
  const top = chartTop(largestValue(ticks, series));
  const grid = [0, 0.25, 0.5, 0.75, 1].map((f) => f * top);
  const labels = endLabels(ticks, series, span, top);
  const shown = hover >= 0 && hover < ticks.length ? ticks[hover] : null;
  const onMove = (e: MouseEvent) => {
    if (ticks.length === 0) return;
    const box = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    if (box.width <= 0) return;
    setHover(nearestTick(ticks, (e.clientX - box.left) / box.width, span));
  };
  const hx = shown ? xOf(shown.elapsedSecs, span) : 0;
  return (
    <div class="lt-chart">
      <div class="lt-chart-head">
        <span class="lt-chart-title">{title}</span> <span class="lt-chart-unit">{unit}</span>
        <span class="lt-legend">
          {series.map((s) => (
            <span key={s.key}>
              <i style={{ background: s.color }} />
              {s.label}
            </span>
          ))}
        </span>
      </div>
      <svg viewBox={`0 0 ${VIEW_W} ${VIEW_H}`} role="img" aria-label={`${title} over time`} onMouseMove={onMove} onMouseLeave={() => setHover(-1)}>
        {grid.map((g, i) => (
          <g key={i}>
            <line class="lt-grid" x1={LEFT} x2={RIGHT} y1={yOf(g, top)} y2={yOf(g, top)} />
            <text class="lt-axis" x={34} y={yOf(g, top) + 3} text-anchor="end">
              {gridLabel(g)}
            </text>
          </g>
        ))}
        <text class="lt-axis" x={LEFT} y={165}>
          0s
        </text>
        <text class="lt-axis" x={RIGHT} y={165} text-anchor="end">
          {Math.round(span)}s
        </text>
        {series.map((s) => (
          <polyline key={s.key} class="lt-line" stroke={s.color} points={seriesPoints(ticks, s, span, top)} />
        ))}
        {ticks.length === 1 &&
          series.map((s) => (
            <circle key={s.key} class="lt-dot" r={4} cx={xOf(ticks[0].elapsedSecs, span)} cy={yOf(s.value(ticks[0]), top)} fill={s.color} />
          ))}
        {labels.map((l) => (
          <text key={l.key} class="lt-end" x={l.x} y={l.y} fill={l.color} text-anchor={l.anchor}>
            {l.text}
          </text>
        ))}
        {shown && (
          <g>
            <line class="lt-hover" x1={hx} x2={hx} y1={TOP} y2={BOTTOM} />
            {series.map((s) => (
              <circle key={s.key} class="lt-dot" r={4} cx={hx} cy={yOf(s.value(shown), top)} fill={s.color} />
            ))}
          </g>
        )}
      </svg>
      {shown && (
        <div
          class={`lt-tip${hx > VIEW_W / 2 ? ' left' : ''}`}
          style={{ left: `${(hx / VIEW_W) * 100}%` }}
        >
          <div>
            {shown.elapsedSecs.toFixed(0)}s · {shown.activeUsers} VUs
          </div>
          {series.map((s) => (
            <div key={s.key} class="lt-tip-row">
              <i style={{ background: s.color }} />
              {s.label} <b>{format(s.value(shown))}</b>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
