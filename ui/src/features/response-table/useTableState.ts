// What the table shows: the list chosen and drilled into, the search, and per path its filters,
// hidden columns, sort, shown rows and selection, with the rows and figures they give.
import { useMemo, useState } from 'preact/hooks';
import { cellValue, findSources, inferColumns, MISSING, rowsOf, selectionPath, type Cell, type TableColumn } from './model';
import { valueAtPath } from './paths';
import { filterRows, KEY_COLUMN, sortRows, type Sort } from './query';
import { columnStats, type ColumnStats } from './stats';
import type { Selection } from './cells';
import { useIdleWork } from './useIdleWork';

export const PAGE_ROWS = 300;

/** What resets whenever the current path changes. */
export interface PathState {
  filters: Record<string, string>;
  hidden: Set<string>;
  sort: Sort | null;
  shown: number;
  selection: Selection | null;
}

const freshPathState = (): PathState => ({ filters: {}, hidden: new Set(), sort: null, shown: PAGE_ROWS, selection: null });

export function useTableState(data: unknown) {
  const sources = useMemo(() => findSources(data), [data]);
  const [source, setSource] = useState(() => sources[0]?.path ?? '$');
  const [drill, setDrill] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [path, setPath] = useState(freshPathState);
  const current = drill.length ? drill[drill.length - 1] : source;

  const value = useMemo(() => valueAtPath(data, current), [data, current]);
  const rows = useMemo(() => rowsOf(value), [value]);
  const columns = useMemo(() => inferColumns(rows), [rows]);
  const keyed = useMemo(() => rows.some((r) => r.key !== undefined), [rows]);
  const filtered = useMemo(() => filterRows(rows, columns, search, path.filters), [rows, columns, search, path.filters]);
  const sorted = useMemo(() => sortRows(filtered, columns, path.sort), [filtered, columns, path.sort]);
  const visible = useMemo(() => columns.filter((c) => !path.hidden.has(c.label)), [columns, path.hidden]);
  const shownRows = useMemo(() => sorted.slice(0, path.shown), [sorted, path.shown]);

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
  useIdleWork(rows, columns, allStats);

  const goTo = (nextSource: string, nextDrill: string[], keepSearch: boolean) => {
    setSource(nextSource);
    setDrill(nextDrill);
    if (!keepSearch) setSearch('');
    setPath(freshPathState());
  };
  const patch = (change: Partial<PathState>) => setPath((s) => ({ ...s, ...change }));
  const toggleSort = (column: string) => {
    const s = path.sort;
    const next: Sort | null =
      !s || s.column !== column ? { column, direction: 'asc' } : s.direction === 'asc' ? { column, direction: 'desc' } : null;
    patch({ sort: next });
  };
  const setFilter = (id: string, text: string) => patch({ filters: { ...path.filters, [id]: text } });

  const selectionValue: Cell = selectedRow ? (selectedColumn ? cellValue(selectedRow, selectedColumn) : selectedRow.value) : MISSING;
  const selectionPathText = selectedRow ? selectionPath(current, selectedRow, selectedColumn) : '';

  return {
    sources, source, drill, current, search, setSearch, path, value, rows, columns, keyed, sorted, visible, shownRows,
    selected, selectedRow, selectedColumn, selectionValue, selectionPathText, stats, statsColumn,
    goTo, drillInto: (p: string) => goTo(source, [...drill, p], false), patch, toggleSort, setFilter,
  };
}

export type TableState = ReturnType<typeof useTableState>;
