// The response pane's Table view: a list or object of the parsed body as rows and flattened
// columns, with search, column filters, sorting, drilling, column statistics, an inspector
// that turns a cell into a test or a variable, and CSV copy. It changes nothing itself.
import {
  ArrowDown, ArrowUp, Ban, Braces, Brackets, CircleSlash, Columns3, Copy, FileSpreadsheet, Funnel, Hash, Search,
  ToggleLeft, Type, X,
} from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { writeClipboard } from '../../ipc';
import { useRowWindow } from '../../ui-kit/code';
import type { Assertion, Extraction } from '../../model/types';
import {
  cellText, cellValue, findSources, inferColumns, MISSING, rowsOf, selectionPath, typeOf,
  type Cell, type CellType, type TableColumn, type TableRow,
} from './model';
import { isPlainObject, lastSegment, valueAtPath } from './paths';
import { filterRows, KEY_COLUMN, orderedColumn, searchIndex, sortRows, warmSortOrder, type Sort } from './query';
import { columnStats, formatStat, statsBuilder, type ColumnStats, type StatsBuilder } from './stats';
import { toCsv } from './csv';
import { variableName } from './variableName';
import './table.css';

export interface ResponseTableProps {
  data: unknown;
  onAddTest?(assertion: Assertion): void;
  onAddExtraction?(extraction: Extraction): void;
}

export const PAGE_ROWS = 300;
const FLASH_MS = 1600;
const PREVIEW_CHARS = 140;
/** Past this many shown rows only those near the viewport are in the page: rows of many cells are heavy. */
const FULL_RENDER_ROWS = 60;
const INDEX_STEP = 2000;
/** How long one slice of the idle preparation runs before the page takes its turn. */
const IDLE_SLICE_MS = 8;
const STAT_CHARS = 18;
/** Cells are cut at a fixed width: the table lays out without measuring every cell. */
const KEY_WIDTH = 72;
const CELL_WIDTH = 180;
export const NO_TABLE_TEXT = 'This response has no list or object to show as a table.';

interface Selection {
  /** The row's index in the rows of the current path. */
  row: number;
  /** The column's label; none for the whole row. */
  column: string | null;
}

/** What resets whenever the current path changes. */
interface PathState {
  filters: Record<string, string>;
  hidden: Set<string>;
  sort: Sort | null;
  shown: number;
  selection: Selection | null;
}

const freshPathState = (): PathState => ({ filters: {}, hidden: new Set(), sort: null, shown: PAGE_ROWS, selection: null });

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const cut = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}…` : text);

const TYPE_ICONS: Record<CellType, (p: { size: number }) => ComponentChildren> = {
  number: Hash, string: Type, boolean: ToggleLeft, object: Braces, array: Brackets, null: CircleSlash, missing: Ban,
};

function TypeIcon({ type }: { type: CellType }) {
  const Icon = TYPE_ICONS[type];
  return (
    <span class={`rt-type rt-type-${type}`} aria-hidden="true">
      <Icon size={12} />
    </span>
  );
}

const isContainer = (v: Cell) => Array.isArray(v) || isPlainObject(v);

/** The chip text of a list or object cell. */
export function chipText(v: unknown[] | Record<string, unknown>): string {
  if (Array.isArray(v)) {
    if (v.length > 0 && v.every((x) => !isContainer(x))) {
      const head = v.slice(0, 3).map((x) => cellText(x)).join(', ');
      return v.length > 3 ? `${head}, …` : head;
    }
    return plural(v.length, 'item', 'items');
  }
  return plural(Object.keys(v).length, 'key', 'keys');
}

function CellView({ value, onDrill }: { value: Cell; onDrill(): void }) {
  if (value === MISSING) return <span class="rt-faint">—</span>;
  if (value === null) return <span class="rt-null">null</span>;
  if (typeof value === 'boolean') return <span class={`rt-pill rt-${value}`}>{String(value)}</span>;
  if (typeof value === 'number') return <span class="rt-num">{String(value)}</span>;
  if (typeof value === 'string')
    return /^https?:\/\//.test(value) ? <span class="rt-link">{value}</span> : <span>{value}</span>;
  const list = Array.isArray(value);
  return (
    <button
      type="button"
      class="rt-chip"
      title={list ? 'Open this list as a table' : 'Open this object'}
      onClick={(e) => {
        e.stopPropagation();
        onDrill();
      }}
    >
      {list ? <Brackets size={11} /> : <Braces size={11} />}
      <span>{chipText(value as unknown[] | Record<string, unknown>)}</span>
    </button>
  );
}

function previewText(v: Cell): string {
  if (v === MISSING) return 'missing';
  const text = cellText(v);
  return text === '' ? '""' : cut(text, PREVIEW_CHARS);
}

export function ResponseTable({ data, onAddTest, onAddExtraction }: ResponseTableProps) {
  const sources = useMemo(() => findSources(data), [data]);
  const [source, setSource] = useState(() => sources[0]?.path ?? '$');
  const [drill, setDrill] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [filterRow, setFilterRow] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [flash, setFlash] = useState<string | null>(null);
  const [path, setPath] = useState(freshPathState);
  const current = drill.length ? drill[drill.length - 1] : source;

  const value = useMemo(() => valueAtPath(data, current), [data, current]);
  const rows = useMemo(() => rowsOf(value), [value]);
  const columns = useMemo(() => inferColumns(rows), [rows]);
  const keyed = useMemo(() => rows.some((r) => r.key !== undefined), [rows]);
  const filtered = useMemo(() => filterRows(rows, columns, search, path.filters), [rows, columns, search, path.filters]);
  const sorted = useMemo(() => sortRows(filtered, columns, path.sort), [filtered, columns, path.sort]);
  const visible = useMemo(() => columns.filter((c) => !path.hidden.has(c.label)), [columns, path.hidden]);

  const selected = path.selection;
  const selectedRow = selected ? rows[selected.row] : undefined;
  const selectedColumn = selected?.column != null ? columns.find((c) => c.label === selected.column) ?? null : null;
  const statsLabel = selectedColumn?.label ?? (path.sort && path.sort.column !== KEY_COLUMN ? path.sort.column : null);
  const statsColumn = statsLabel !== null ? columns.find((c) => c.label === statsLabel) ?? null : null;
  // The footer's figures of each column over all rows, made while idle like the sort orders.
  const allStats = useMemo(() => new Map<TableColumn, ColumnStats>(), [rows]);
  const stats = useMemo(() => {
    if (!statsColumn) return null;
    if (filtered !== rows) return columnStats(filtered, statsColumn);
    let kept = allStats.get(statsColumn);
    if (!kept) allStats.set(statsColumn, (kept = columnStats(rows, statsColumn)));
    return kept;
  }, [filtered, statsColumn, rows, allStats]);

  // The search's texts, then column by column its sort order and its figures, are made in
  // slices while the table is idle, so that the first search, sort or footer does not walk
  // every cell.
  useEffect(() => {
    const index = searchIndex(rows, columns);
    let at = 0;
    let ordered = false;
    let building: StatsBuilder | null = null;
    let timer: ReturnType<typeof setTimeout>;
    /** One piece of the work; false when none is left. */
    const piece = () => {
      if (!index.complete()) index.fill(INDEX_STEP);
      else if (at < columns.length) {
        const c = columns[at];
        if (!ordered) ordered = !orderedColumn(c) || warmSortOrder(rows, c, INDEX_STEP);
        else if (allStats.has(c)) [at, ordered, building] = [at + 1, false, null];
        else {
          building ??= statsBuilder(c);
          building.add(rows, building.count, Math.min(rows.length, building.count + INDEX_STEP));
          if (building.count >= rows.length) allStats.set(c, building.result());
        }
      } else return false;
      return true;
    };
    // Pieces for a few milliseconds at a time: an input waits for one slice at the most.
    const step = () => {
      const until = performance.now() + IDLE_SLICE_MS;
      while (piece()) {
        if (performance.now() >= until) {
          timer = setTimeout(step, 0);
          return;
        }
      }
    };
    timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }, [rows, columns, allStats]);

  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const say = (text: string) => {
    clearTimeout(flashTimer.current);
    setFlash(text);
    flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
  };
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const menuBox = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const away = (e: MouseEvent) => {
      if (!menuBox.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [menuOpen]);

  const goTo = (nextSource: string, nextDrill: string[], keepSearch: boolean) => {
    setSource(nextSource);
    setDrill(nextDrill);
    if (!keepSearch) setSearch('');
    setPath(freshPathState());
  };
  const drillInto = (p: string) => goTo(source, [...drill, p], false);
  const patch = (change: Partial<PathState>) => setPath((s) => ({ ...s, ...change }));

  const copy = (text: string, what: string) => {
    writeClipboard(text).then(() => say(`${what} copied`), () => {});
  };

  const shownRows = useMemo(() => sorted.slice(0, path.shown), [sorted, path.shown]);
  const win = useRowWindow(shownRows.length, scroller, 'tbody tr.rt-row', FULL_RENDER_ROWS);

  if (sources.length === 0 || !(Array.isArray(value) || isPlainObject(value))) {
    return <div class="rt-empty muted">{NO_TABLE_TEXT}</div>;
  }

  const remaining = sorted.length - shownRows.length;
  const activeFilters = Object.values(path.filters).filter((f) => f.trim() !== '').length;

  const toggleSort = (column: string) => {
    const s = path.sort;
    const next: Sort | null =
      !s || s.column !== column ? { column, direction: 'asc' } : s.direction === 'asc' ? { column, direction: 'desc' } : null;
    patch({ sort: next });
  };
  const setFilter = (id: string, text: string) => patch({ filters: { ...path.filters, [id]: text } });

  const selectionValue: Cell = selectedRow ? (selectedColumn ? cellValue(selectedRow, selectedColumn) : selectedRow.value) : MISSING;
  const selectionPathText = selectedRow ? selectionPath(current, selectedRow, selectedColumn) : '';

  const sortArrow = (id: string) =>
    path.sort?.column === id ? (path.sort.direction === 'asc' ? <ArrowUp size={11} /> : <ArrowDown size={11} />) : null;

  return (
    <div class="response-table">
      <div class="rt-toolbar">
        {sources.length > 1 && drill.length === 0 ? (
          <select
            class="rt-source"
            title="Which list in the response to show"
            value={source}
            onChange={(e) => goTo((e.target as HTMLSelectElement).value, [], true)}
          >
            {sources.map((s) => (
              <option key={s.path} value={s.path}>
                {s.kind === 'array' ? `${s.path} · ${plural(s.count, 'item', 'items')}` : `${s.path} · ${s.count} keys`}
              </option>
            ))}
          </select>
        ) : (
          <nav class="rt-crumbs">
            {[source, ...drill].map((p, i) => (
              <button
                type="button"
                key={`${i}:${p}`}
                class={i === drill.length ? 'rt-crumb current' : 'rt-crumb'}
                title={p}
                onClick={() => goTo(source, drill.slice(0, i), true)}
              >
                {i === 0 ? p : lastSegment(p)}
              </button>
            ))}
          </nav>
        )}
        <label class="rt-search">
          <Search size={13} />
          <input
            type="text"
            placeholder="Search all cells"
            aria-label="Search all cells"
            value={search}
            onInput={(e) => setSearch((e.target as HTMLInputElement).value)}
          />
          {search !== '' && (
            <button type="button" class="rt-clear" title="Clear" onClick={() => setSearch('')}>
              <X size={12} />
            </button>
          )}
        </label>
        <button
          type="button"
          class={filterRow || activeFilters > 0 ? 'btn btn-sm btn-ghost rt-filter-btn active' : 'btn btn-sm btn-ghost rt-filter-btn'}
          title="Filter by column: text, =value, !=value, >10, <5, empty"
          onClick={() => setFilterRow(!filterRow)}
        >
          <Funnel size={13} /> Filter{activeFilters > 0 ? ` (${activeFilters})` : ''}
        </button>
        <div class="rt-columns" ref={menuBox}>
          <button type="button" class="btn btn-sm btn-ghost" title="Show or hide columns" onClick={() => setMenuOpen(!menuOpen)}>
            <Columns3 size={13} /> {visible.length}/{columns.length}
          </button>
          {menuOpen && (
            <div class="rt-menu" role="menu">
              <div class="rt-menu-head">
                <span>Columns</span>
                <button type="button" class="link-btn" onClick={() => patch({ hidden: new Set() })}>
                  Show all
                </button>
              </div>
              {columns.map((c) => (
                <label key={c.label} class="rt-menu-item">
                  <input
                    type="checkbox"
                    checked={!path.hidden.has(c.label)}
                    onChange={() => {
                      const hidden = new Set(path.hidden);
                      if (!hidden.delete(c.label)) hidden.add(c.label);
                      patch({ hidden });
                    }}
                  />
                  <TypeIcon type={c.type} />
                  <span>{c.label}</span>
                </label>
              ))}
            </div>
          )}
        </div>
        <button
          type="button"
          class="icon-btn tool-btn"
          title="Copy the shown rows as CSV"
          onClick={() => copy(toCsv(sorted, visible, keyed), 'CSV')}
        >
          <FileSpreadsheet size={15} />
        </button>
      </div>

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
              <th class="rt-key" title={`${keyed ? 'key' : '#'} · click to sort`} onClick={() => toggleSort(KEY_COLUMN)}>
                {keyed ? 'key' : '#'} {sortArrow(KEY_COLUMN)}
              </th>
              {visible.map((c) => (
                <th
                  key={c.label}
                  class={c.type === 'number' ? 'rt-right' : undefined}
                  title={`${c.label} · ${c.type} · click to sort`}
                  onClick={() => toggleSort(c.label)}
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
                    value={path.filters[KEY_COLUMN] ?? ''}
                    onInput={(e) => setFilter(KEY_COLUMN, (e.target as HTMLInputElement).value)}
                  />
                </th>
                {visible.map((c) => (
                  <th key={c.label}>
                    <input
                      type="text"
                      aria-label={`Filter ${c.label}`}
                      placeholder={c.type === 'number' ? '>0' : c.type === 'boolean' ? '=true' : 'contains…'}
                      value={path.filters[c.label] ?? ''}
                      onInput={(e) => setFilter(c.label, (e.target as HTMLInputElement).value)}
                    />
                  </th>
                ))}
              </tr>
            )}
          </thead>
          <tbody>
            {win.before > 0 && <Spacer height={win.before} span={visible.length + 1} />}
            {shownRows.slice(win.first, win.last).map((row) => (
              <TableLine
                key={row.index}
                row={row}
                columns={visible}
                selection={selected?.row === row.index ? selected : null}
                onSelect={(column) => patch({ selection: { row: row.index, column } })}
                onDrill={(column) => drillInto(selectionPath(current, row, column))}
              />
            ))}
            {win.after > 0 && <Spacer height={win.after} span={visible.length + 1} />}
          </tbody>
        </table>
        {sorted.length === 0 && <div class="rt-none muted">No rows match. Clear the search or filters.</div>}
        {remaining > 0 && (
          <button type="button" class="btn btn-sm set-btn rt-more" onClick={() => patch({ shown: path.shown + PAGE_ROWS })}>
            Show {Math.min(PAGE_ROWS, remaining)} more of {remaining}
          </button>
        )}
      </div>

      {selectedRow && (
        <div class="rt-inspector">
          <code class="rt-path" title="JSON path, usable in tests and variables">
            {selectionPathText}
          </code>
          <span class={`rt-preview rt-v-${typeOf(selectionValue)}`}>{previewText(selectionValue)}</span>
          <span class="spacer" />
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => copy(cellText(selectionValue), 'Value')}>
            <Copy size={12} /> Value
          </button>
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => copy(selectionPathText, 'Path')}>
            <Copy size={12} /> Path
          </button>
          {onAddTest && selectionValue !== MISSING && !isContainer(selectionValue) && (
            <button
              type="button"
              class="btn btn-sm set-btn"
              title="Add a test: this path equals this value"
              onClick={() => {
                onAddTest({ source: 'body', path: selectionPathText, op: 'eq', expected: cellText(selectionValue), enabled: true });
                say('Test added to the request');
              }}
            >
              Test = value
            </button>
          )}
          {onAddTest && (
            <button
              type="button"
              class="btn btn-sm set-btn"
              title="Add a test: this path exists"
              onClick={() => {
                onAddTest({ source: 'body', path: selectionPathText, op: 'exists', expected: '', enabled: true });
                say('Test added to the request');
              }}
            >
              Test exists
            </button>
          )}
          {onAddExtraction && selectionValue !== MISSING && (
            <button
              type="button"
              class="btn btn-sm set-btn"
              title="Save this value into a variable after each send"
              onClick={() => {
                const name = variableName(selectedColumn?.keys ?? [], selectedRow.key);
                onAddExtraction({ variable: name, source: 'body', path: selectionPathText, enabled: true });
                say(`Saves {{${name}}} after each send`);
              }}
            >
              Save as variable
            </button>
          )}
          <button type="button" class="icon-btn row-btn" title="Close" onClick={() => patch({ selection: null })}>
            <X size={13} />
          </button>
        </div>
      )}

      <div class="rt-footer">
        <span>
          {sorted.length === rows.length ? rows.length : `${sorted.length} of ${rows.length}`}
          {keyed ? ' keys' : ' rows'} · {visible.length} columns
        </span>
        {stats && statsColumn && (
          <span class="rt-stats">
            {stats.numbers
              ? (['min', 'avg', 'max', 'sum'] as const).map((k) => (
                  <span key={k} class="rt-stat">
                    <span class="muted">{k}</span> {formatStat(stats.numbers![k])}
                  </span>
                ))
              : stats.top.map((t) => (
                  <button
                    type="button"
                    key={t.text}
                    class="rt-top"
                    title={`Filter ${statsColumn.label} = ${t.text}`}
                    onClick={() => {
                      setFilterRow(true);
                      setFilter(statsColumn.label, `=${t.text}`);
                    }}
                  >
                    {cut(t.text, STAT_CHARS)} <span class="muted">{t.count}</span>
                  </button>
                ))}
            <span class="rt-stat">
              <span class="muted">filled</span> {stats.filled}/{stats.rows}
            </span>
          </span>
        )}
        {flash && <span class="rt-flash">{flash}</span>}
      </div>
    </div>
  );
}

function Spacer({ height, span }: { height: number; span: number }) {
  return (
    <tr class="rt-spacer" aria-hidden="true">
      <td colSpan={span} style={{ height: `${height}px` }} />
    </tr>
  );
}

interface TableLineProps {
  row: TableRow;
  columns: TableColumn[];
  selection: Selection | null;
  onSelect(column: string | null): void;
  onDrill(column: TableColumn): void;
}

function TableLine({ row, columns, selection, onSelect, onDrill }: TableLineProps) {
  return (
    <tr class={selection ? 'rt-row rt-selected' : 'rt-row'}>
      <td class={selection && selection.column === null ? 'rt-key rt-cell-on' : 'rt-key'} onClick={() => onSelect(null)}>
        {row.key ?? row.index}
      </td>
      {columns.map((c) => {
        const v = cellValue(row, c);
        const on = selection?.column === c.label;
        const right = typeof v === 'number';
        return (
          <td
            key={c.label}
            class={`${right ? 'rt-right' : ''}${on ? ' rt-cell-on' : ''}`}
            onClick={() => onSelect(c.label)}
            onDblClick={isContainer(v) ? () => onDrill(c) : undefined}
          >
            <CellView value={v} onDrill={() => onDrill(c)} />
          </td>
        );
      })}
    </tr>
  );
}
