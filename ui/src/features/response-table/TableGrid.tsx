// The rows of the table in a scrolled window: the head with its sort arrows and filter row, the
// rows near the viewport between spacers, and the button for more rows.
import { ArrowDown, ArrowUp } from 'lucide-preact';
import { useRef } from 'preact/hooks';
import { useRowWindow } from '../../ui-kit/code';
import { selectionPath } from './model';
import { KEY_COLUMN } from './query';
import { Spacer, TableLine, TypeIcon } from './cells';
import { PAGE_ROWS, type TableState } from './useTableState';

/** Past this many shown rows only those near the viewport are in the page: rows of many cells are heavy. */
const FULL_RENDER_ROWS = 60;
/** Cells are cut at a fixed width: the table lays out without measuring every cell. */
const KEY_WIDTH = 72;
const CELL_WIDTH = 180;

export function TableGrid({ t, filterRow }: { t: TableState; filterRow: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow(t.shownRows.length, scroller, 'tbody tr.rt-row', FULL_RENDER_ROWS);
  const remaining = t.sorted.length - t.shownRows.length;
  const sortArrow = (id: string) =>
    t.path.sort?.column === id ? (t.path.sort.direction === 'asc' ? <ArrowUp size={11} /> : <ArrowDown size={11} />) : null;
  const { visible } = t;
  return (
    <div class="rt-scroll" ref={scroller} onScroll={win.onScroll}>
      <table class="rt-table" style={{ width: `${KEY_WIDTH + visible.length * CELL_WIDTH}px` }}>
        <colgroup>
          <col style={{ width: `${KEY_WIDTH}px` }} />
          {visible.map((c) => (
            <col key={c.label} style={{ width: `${CELL_WIDTH}px` }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th class="rt-key" title={`${t.keyed ? 'key' : '#'} · click to sort`} onClick={() => t.toggleSort(KEY_COLUMN)}>
              {t.keyed ? 'key' : '#'} {sortArrow(KEY_COLUMN)}
            </th>
            {visible.map((c) => (
              <th
                key={c.label}
                class={c.type === 'number' ? 'rt-right' : undefined}
                title={`${c.label} · ${c.type} · click to sort`}
                onClick={() => t.toggleSort(c.label)}
              >
                <TypeIcon type={c.type} />
                {c.keys.length > 1 && <span class="rt-parent">{c.keys.slice(0, -1).join('.')}.</span>}
                <span>{c.keys.length ? c.keys[c.keys.length - 1] : 'value'}</span>
                {sortArrow(c.label)}
              </th>
            ))}
          </tr>
          {filterRow && (
            <tr class="rt-filters">
              <th class="rt-key">
                <input
                  type="text"
                  aria-label="Filter key"
                  placeholder="…"
                  value={t.path.filters[KEY_COLUMN] ?? ''}
                  onInput={(e) => t.setFilter(KEY_COLUMN, (e.target as HTMLInputElement).value)}
                />
              </th>
              {visible.map((c) => (
                <th key={c.label}>
                  <input
                    type="text"
                    aria-label={`Filter ${c.label}`}
                    placeholder={c.type === 'number' ? '>0' : c.type === 'boolean' ? '=true' : 'contains…'}
                    value={t.path.filters[c.label] ?? ''}
                    onInput={(e) => t.setFilter(c.label, (e.target as HTMLInputElement).value)}
                  />
                </th>
              ))}
            </tr>
          )}
        </thead>
        <tbody>
          {win.before > 0 && <Spacer height={win.before} span={visible.length + 1} />}
          {t.shownRows.slice(win.first, win.last).map((row) => (
            <TableLine
              key={row.index}
              row={row}
              columns={visible}
              selection={t.selected?.row === row.index ? t.selected : null}
              onSelect={(column) => t.patch({ selection: { row: row.index, column } })}
              onDrill={(column) => t.drillInto(selectionPath(t.current, row, column))}
            />
          ))}
          {win.after > 0 && <Spacer height={win.after} span={visible.length + 1} />}
        </tbody>
      </table>
      {t.sorted.length === 0 && <div class="rt-none muted">No rows match. Clear the search or filters.</div>}
      {remaining > 0 && (
        <button type="button" class="btn btn-sm set-btn rt-more" onClick={() => t.patch({ shown: t.path.shown + PAGE_ROWS })}>
          Show {Math.min(PAGE_ROWS, remaining)} more of {remaining}
        </button>
      )}
    </div>
  );
}
