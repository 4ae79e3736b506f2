// Which rows a table shows and in what order: the search over every cell, the per-column
// filter texts and the sort with missing and null values always last.
import { cellText, cellValue, MISSING, type Cell, type TableColumn, type TableRow } from './model';

/** The id under which the key column's filter and sort are kept. */
export const KEY_COLUMN = '#key';

export interface Sort {
  column: string;
  direction: 'asc' | 'desc';
}

/**
 * The lower-cased text a search looks in, one per row of a table: the row's key and every
 * cell text (hidden columns included), joined by a character no typed search holds. Made
 * once per rows and columns, in steps, so that typing a search does not walk every cell.
 */
export interface SearchIndex {
  texts: string[];
  /** Whether every row has its text. */
  complete(): boolean;
  /** Makes texts for up to `count` more rows (all when absent). */
  fill(count?: number): void;
}

const SEP = '\u0000';
const indexes = new WeakMap<TableRow[], { columns: TableColumn[]; index: SearchIndex }>();

export function searchIndex(rows: TableRow[], columns: TableColumn[]): SearchIndex {
  const known = indexes.get(rows);
  if (known && known.columns === columns) return known.index;
  const texts: string[] = [];
  const index: SearchIndex = {
    texts,
    complete: () => texts.length === rows.length,
    fill(count = rows.length) {
      const end = Math.min(rows.length, texts.length + count);
      for (let i = texts.length; i < end; i += 1) {
        const row = rows[i];
        let text = row.key ?? '';
        for (const c of columns) text += SEP + cellText(cellValue(row, c));
        texts.push(text.toLowerCase());
      }
    },
  };
  indexes.set(rows, { columns, index });
  return index;
}

/** Whether a row passes the search: its key or any cell text holds the lower-cased needle. */
export function matchesSearch(row: TableRow, columns: TableColumn[], search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  if (row.key !== undefined && row.key.toLowerCase().includes(needle)) return true;
  return columns.some((c) => cellText(cellValue(row, c)).toLowerCase().includes(needle));
}

const OPERATORS = ['>=', '<=', '!=', '>', '<', '=', '!'] as const;

function numeric(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export type CellTest = (value: Cell) => boolean;

/** A filter text made into a test of one cell value. */
export function compileFilter(filter: string): CellTest {
  const f = filter.trim();
  if (f === '') return () => true;
  const lower = f.toLowerCase();
  const isEmpty = (v: Cell) => {
    if (v === MISSING || v === null) return true;
    const t = cellText(v);
    return t === '' || t === '[]' || t === '{}';
  };
  if (lower === 'empty') return isEmpty;
  if (lower === '!empty') return (v) => !isEmpty(v);
  const op = OPERATORS.find((o) => f.startsWith(o));
  if (!op) return (v) => cellText(v).toLowerCase().includes(lower);
  const operand = f.slice(op.length).trim();
  const operandLower = operand.toLowerCase();
  const num = numeric(operand);
  const valueNumber = (v: Cell): number | null => (typeof v === 'number' ? v : numeric(cellText(v)));
  const equals = (v: Cell) => {
    const n = num !== null ? valueNumber(v) : null;
    if (num !== null && n !== null) return n === num;
    return cellText(v).toLowerCase() === operandLower;
  };
  switch (op) {
    case '=':
      return equals;
    case '!=':
      return (v) => !equals(v);
    case '!':
      return (v) => !cellText(v).toLowerCase().includes(operandLower);
    default: {
      const holds = { '>': (a: number) => a > num!, '<': (a: number) => a < num!, '>=': (a: number) => a >= num!, '<=': (a: number) => a <= num! }[op];
      return (v) => {
        if (num === null || v === MISSING || v === '') return false;
        const n = valueNumber(v);
        return n !== null && holds(n);
      };
    }
  }
}

/** The key column's value: the row's key, or its index for list rows. */
export function keyValue(row: TableRow): string | number {
  return row.key ?? row.index;
}

/**
 * The rows that pass the search and every non-blank filter (hidden columns included), in
 * their original order. `filters` maps a column label, or KEY_COLUMN, to its text.
 */
export function filterRows(rows: TableRow[], columns: TableColumn[], search: string, filters: Record<string, string>): TableRow[] {
  const tests: { column: TableColumn | null; test: CellTest }[] = [];
  for (const [id, text] of Object.entries(filters)) {
    if (text.trim() === '') continue;
    const column = id === KEY_COLUMN ? null : columns.find((c) => c.label === id);
    if (column === undefined) continue;
    tests.push({ column, test: compileFilter(text) });
  }
  const needle = search.trim().toLowerCase();
  if (needle === '' && tests.length === 0) return rows;
  const index = needle !== '' && !needle.includes(SEP) ? searchIndex(rows, columns) : null;
  index?.fill();
  return rows.filter(
    (row, i) =>
      (needle === '' || (index ? index.texts[i].includes(needle) : matchesSearch(row, columns, search))) &&
      tests.every(({ column, test }) => test(column ? cellValue(row, column) : keyValue(row))),
  );
}

/**
 * A text's sort key: without accents, in lower case, each run of digits led by a character
 * that grows with its length (leading zeros dropped), so that comparing keys as plain strings
 * gives natural order ("2" before "10") far faster than a collator could over many rows.
 */
export function sortKey(text: string): string {
  // Most texts are ASCII: they skip the decomposition.
  let key = /^[\x00-\x7f]*$/.test(text) ? text.toLowerCase() : text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  if (/\d/.test(key))
    key = key.replace(/\d+/g, (run) => {
      const digits = run.replace(/^0+(?=\d)/, '');
      return String.fromCharCode(0x30 + Math.min(digits.length, 0x30)) + digits;
    });
  return key;
}

interface Keyed {
  v: Cell;
  key: string | null;
  /** Where the key is kept between sorts of the same column, by row. */
  cache?: WeakMap<TableRow, string>;
  row?: TableRow;
}

function keyOf(e: Keyed): string {
  if (e.key !== null) return e.key;
  const kept = e.cache?.get(e.row!);
  e.key = kept ?? sortKey(cellText(e.v));
  if (e.cache && kept === undefined) e.cache.set(e.row!, e.key);
  return e.key;
}

/** Sort keys by column, made on the first sort by it and reused by the next. */
const keyCaches = new WeakMap<TableColumn, WeakMap<TableRow, string>>();

function compareEntries(a: Keyed, b: Keyed): number {
  if (typeof a.v === 'number' && typeof b.v === 'number') return a.v - b.v;
  if (typeof a.v === 'boolean' && typeof b.v === 'boolean') return Number(a.v) - Number(b.v);
  if (Array.isArray(a.v) && Array.isArray(b.v)) return a.v.length - b.v.length;
  const ka = keyOf(a);
  const kb = keyOf(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

/** Two present values: numbers by value, booleans false first, lists by length, else natural text. */
export function compareValues(a: Cell, b: Cell): number {
  return compareEntries({ v: a, key: null }, { v: b, key: null });
}

/** Makes the sort keys of rows [start, start + count) of a text column ahead of a sort by it. */
export function warmSortKeys(rows: TableRow[], column: TableColumn, start: number, count: number): void {
  let cache = keyCaches.get(column);
  if (!cache) keyCaches.set(column, (cache = new WeakMap()));
  for (let i = start; i < Math.min(rows.length, start + count); i += 1) {
    const v = cellValue(rows[i], column);
    if (typeof v === 'string' && !cache.has(rows[i])) cache.set(rows[i], sortKey(v));
  }
}

const absent = (v: Cell) => v === MISSING || v === null || v === undefined;

/** The rows sorted by one column (or the key column); missing and null last in either direction. */
export function sortRows(rows: TableRow[], columns: TableColumn[], sort: Sort | null): TableRow[] {
  if (!sort) return rows;
  const column = sort.column === KEY_COLUMN ? null : columns.find((c) => c.label === sort.column);
  if (column === undefined) return rows;
  const sign = sort.direction === 'asc' ? 1 : -1;
  let cache: WeakMap<TableRow, string> | undefined;
  if (column && !(cache = keyCaches.get(column))) keyCaches.set(column, (cache = new WeakMap()));
  const present: (Keyed & { row: TableRow })[] = [];
  const rest: TableRow[] = [];
  for (const row of rows) {
    const v = column ? cellValue(row, column) : keyValue(row);
    if (absent(v)) rest.push(row);
    else present.push({ row, v, key: null, cache });
  }
  // A stable sort: equal values keep their order before sorting, in both directions.
  present.sort((x, y) => sign * compareEntries(x, y));
  return [...present.map((p) => p.row), ...rest];
}
