// The counts of rows and columns, the figures of the selected or sorted column (a top value
// filters by it), and the short notice of the last action.
import { cut } from './cells';
import { formatStat } from './stats';
import type { TableState } from './useTableState';

const STAT_CHARS = 18;

export interface TableFooterProps {
  t: TableState;
  flash: string | null;
  onFilterBy(column: string, text: string): void;
}

export function TableFooter({ t, flash, onFilterBy }: TableFooterProps) {
  const { stats, statsColumn } = t;
  return (
    <div class="rt-footer">
      <span>
        {t.sorted.length === t.rows.length ? t.rows.length : `${t.sorted.length} of ${t.rows.length}`}
        {t.keyed ? ' keys' : ' rows'} · {t.visible.length} columns
      </span>
      {stats && statsColumn && (
        <span class="rt-stats">
          {stats.numbers
            ? (['min', 'avg', 'max', 'sum'] as const).map((k) => (
                <span key={k} class="rt-stat">
                  <span class="muted">{k}</span> {formatStat(stats.numbers![k])}
                </span>
              ))
            : stats.top.map((top) => (
                <button
                  type="button"
                  key={top.text}
                  class="rt-top"
                  title={`Filter ${statsColumn.label} = ${top.text}`}
                  onClick={() => onFilterBy(statsColumn.label, `=${top.text}`)}
                >
                  {cut(top.text, STAT_CHARS)} <span class="muted">{top.count}</span>
                </button>
              ))}
          <span class="rt-stat">
            <span class="muted">filled</span> {stats.filled}/{stats.rows}
          </span>
        </span>
      )}
      {flash && <span class="rt-flash">{flash}</span>}
    </div>
  );
}
