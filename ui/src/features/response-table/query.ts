// Which rows a table shows and in what order: the search over every cell, the per-column
// filter texts and the sort with missing and null values always last.
import { cellText, cellValue, MISSING, type Cell, type TableColumn, type TableRow } from './model';

/** The id under which the key column's filter and sort are kept. */
export const KEY_COLUMN = '#key';

export interface Sort {
  column: string;
  direction: 'asc' | 'desc';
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
        if (num === null || cellText(v) === '') return false;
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
  if (search.trim() === '' && tests.length === 0) return rows;
  return rows.filter(
    (row) =>
      matchesSearch(row, columns, search) &&
      tests.every(({ column, test }) => test(column ? cellValue(row, column) : keyValue(row))),
  );
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Two present values: numbers by value, booleans false first, lists by length, else natural text. */
export function compareValues(a: Cell, b: Cell): number {
  return compareEntries({ v: a, text: cellText(a) }, { v: b, text: cellText(b) });
}

function compareEntries(a: { v: Cell; text: string }, b: { v: Cell; text: string }): number {
  if (typeof a.v === 'number' && typeof b.v === 'number') return a.v - b.v;
  if (typeof a.v === 'boolean' && typeof b.v === 'boolean') return Number(a.v) - Number(b.v);
  if (Array.isArray(a.v) && Array.isArray(b.v)) return a.v.length - b.v.length;
  return collator.compare(a.text, b.text);
}

const absent = (v: Cell) => v === MISSING || v === null || v === undefined;

/** The rows sorted by one column (or the key column); missing and null last in either direction. */
export function sortRows(rows: TableRow[], columns: TableColumn[], sort: Sort | null): TableRow[] {
  if (!sort) return rows;
  const column = sort.column === KEY_COLUMN ? null : columns.find((c) => c.label === sort.column);
  if (column === undefined) return rows;
  const sign = sort.direction === 'asc' ? 1 : -1;
  const present: { row: TableRow; v: Cell; text: string }[] = [];
  const rest: TableRow[] = [];
  for (const row of rows) {
    const v = column ? cellValue(row, column) : keyValue(row);
    // The text is made once per row, not once per comparison.
    if (absent(v)) rest.push(row);
    else present.push({ row, v, text: cellText(v) });
  }
  // A stable sort: equal values keep their order before sorting, in both directions.
  present.sort((x, y) => sign * compareEntries(x, y));
  return [...present.map((p) => p.row), ...rest];
}
