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

/**
 * The ascending order of a column of texts, or of numbers, over one array of rows: the
 * positions of the rows that hold such a value, by sort key or number, equal ones by
 * position. Any subset of those rows sorts by walking it, in either direction, without
 * comparing again.
 */
interface ValueOrder {
  rows: TableRow[];
  /** Each row's sort key or number; '' for a row without a value. */
  keys: (string | number)[];
  order: Int32Array;
}

/** An order in the making, a step at a time: the keys, then runs sorted alone, then merges of doubling width. */
interface OrderBuild {
  rows: TableRow[];
  keys: (string | number)[];
  /** 'string' or 'number', from the first value met. */
  kind: string | null;
  /** The positions of the values, as far as the keys have come. */
  present: number[];
  next: number;
  src: Int32Array | null;
  dst: Int32Array | null;
  width: number;
  at: number;
}

/** What a column keeps between sorts by it: each row's key, and the order of the rows sorted or prepared last. */
interface ColumnKeys {
  keys: WeakMap<TableRow, string>;
  /** done null: those rows hold values of more than one kind, or other than texts and numbers: they sort by value. */
  order?: { rows: TableRow[]; done: ValueOrder | null };
  build?: OrderBuild;
}

const keyCaches = new WeakMap<TableColumn, ColumnKeys>();

function columnKeys(column: TableColumn): ColumnKeys {
  let kept = keyCaches.get(column);
  if (!kept) keyCaches.set(column, (kept = { keys: new WeakMap() }));
  return kept;
}

const RUN = 16;

function startOrder(rows: TableRow[]): OrderBuild {
  return { rows, keys: new Array<string | number>(rows.length), kind: null, present: [], next: 0, src: null, dst: null, width: RUN, at: 0 };
}

/**
 * Takes an order build about `budget` rows of work further. Returns the finished order, null
 * when the rows hold values of more than one kind or other than texts and numbers, or
 * undefined while unfinished.
 */
function stepOrder(b: OrderBuild, column: TableColumn, cache: WeakMap<TableRow, string>, budget: number): ValueOrder | null | undefined {
  const { rows, keys } = b;
  if (b.next < rows.length) {
    const end = Math.min(rows.length, b.next + budget);
    for (let i = b.next; i < end; i += 1) {
      const row = rows[i];
      const v = cellValue(row, column);
      if (absent(v)) {
        keys[i] = '';
        continue;
      }
      const kind = typeof v;
      if ((kind !== 'string' && kind !== 'number') || (b.kind !== null && kind !== b.kind)) return null;
      b.kind = kind;
      if (kind === 'number') keys[i] = v as number;
      else {
        let key = cache.get(row);
        if (key === undefined) cache.set(row, (key = sortKey(v as string)));
        keys[i] = key;
      }
      b.present.push(i);
    }
    b.next = end;
    if (end < rows.length) return undefined;
    b.src = Int32Array.from(b.present);
    b.dst = new Int32Array(b.src.length);
    b.present = [];
    return undefined;
  }
  const src = b.src!;
  const n = src.length;
  const before = (x: number, y: number) => keys[x] < keys[y] || (keys[x] === keys[y] && x < y);
  let work = 0;
  if (b.width === RUN) {
    // Short runs by insertion, in place.
    for (; b.at < n && work < budget; b.at += RUN) {
      const end = Math.min(n, b.at + RUN);
      for (let i = b.at + 1; i < end; i += 1) {
        const v = src[i];
        let j = i;
        for (; j > b.at && before(v, src[j - 1]); j -= 1) src[j] = src[j - 1];
        src[j] = v;
      }
      work += end - b.at;
    }
    if (b.at < n) return undefined;
    b.width = RUN * 2;
    b.at = 0;
  }
  while (b.width / 2 < n) {
    const from = b.src!;
    const to = b.dst!;
    const half = b.width / 2;
    for (; b.at < n && work < budget; b.at += b.width) {
      const mid = Math.min(n, b.at + half);
      const end = Math.min(n, b.at + b.width);
      let i = b.at;
      let j = mid;
      let k = b.at;
      while (i < mid && j < end) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < end) to[k++] = from[j++];
      work += end - b.at;
    }
    if (b.at < n) return undefined;
    [b.src, b.dst] = [to, from];
    b.width *= 2;
    b.at = 0;
  }
  return { rows, keys, order: b.src! };
}

/**
 * Makes the order of `rows` by a column ahead of a sort by it, about `budget` rows of work at
 * a time. Returns true once nothing is left to do.
 */
export function warmSortOrder(rows: TableRow[], column: TableColumn, budget: number): boolean {
  const kept = columnKeys(column);
  if (kept.order?.rows === rows) return true;
  if (kept.build?.rows !== rows) kept.build = startOrder(rows);
  const done = stepOrder(kept.build, column, kept.keys, budget);
  if (done === undefined) return false;
  kept.build = undefined;
  kept.order = { rows, done };
  return true;
}

/** Whether `rows` are some of the order's rows, in the order's own order. */
function covers(o: ValueOrder, rows: TableRow[]): boolean {
  let last = -1;
  for (const r of rows) {
    if (r.index <= last || o.rows[r.index] !== r) return false;
    last = r.index;
  }
  return true;
}

/** The order that covers `rows`, made now when none does; null when their values sort by value. */
function valueOrder(rows: TableRow[], column: TableColumn): ValueOrder | null {
  const kept = columnKeys(column);
  if (kept.order?.rows === rows) return kept.order.done;
  const o = kept.order?.done;
  if (o && covers(o, rows)) return o;
  const b = startOrder(rows);
  let done: ValueOrder | null | undefined;
  while ((done = stepOrder(b, column, kept.keys, Infinity)) === undefined);
  // The order of all rows, once made, serves every filter of them: a subset's order does not replace it.
  if (!o || o.rows.length <= rows.length) kept.order = { rows, done };
  return done;
}

/** Rows of `o` that are in `rows`, by the order's walk; equal ones keep their order in both directions. */
function walkOrder(o: ValueOrder, rows: TableRow[], column: TableColumn, sign: number): TableRow[] {
  let member: Uint8Array | null = null;
  if (rows !== o.rows) {
    member = new Uint8Array(o.rows.length);
    for (const r of rows) member[r.index] = 1;
  }
  const { order, keys } = o;
  const out: TableRow[] = [];
  if (sign > 0) {
    for (let k = 0; k < order.length; k += 1) if (!member || member[order[k]]) out.push(o.rows[order[k]]);
  } else {
    // Runs of equal keys from the end, each run in its own ascending order.
    for (let end = order.length; end > 0; ) {
      const key = keys[order[end - 1]];
      let start = end - 1;
      while (start > 0 && keys[order[start - 1]] === key) start -= 1;
      for (let k = start; k < end; k += 1) if (!member || member[order[k]]) out.push(o.rows[order[k]]);
      end = start;
    }
  }
  for (const r of rows) if (absent(cellValue(r, column))) out.push(r);
  return out;
}

/** Columns whose values are mostly texts or numbers sort by a kept order (when every value is of that kind). */
export const orderedColumn = (column: TableColumn) => column.type === 'string' || column.type === 'number';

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

const absent = (v: Cell) => v === MISSING || v === null || v === undefined;

/** The rows sorted by one column (or the key column); missing and null last in either direction. */
export function sortRows(rows: TableRow[], columns: TableColumn[], sort: Sort | null): TableRow[] {
  if (!sort) return rows;
  const column = sort.column === KEY_COLUMN ? null : columns.find((c) => c.label === sort.column);
  if (column === undefined) return rows;
  const sign = sort.direction === 'asc' ? 1 : -1;
  // A column of texts, or of numbers, compares one kind of key: its order is made once and walked.
  const kept = column && orderedColumn(column) ? valueOrder(rows, column) : null;
  if (kept && column) return walkOrder(kept, rows, column, sign);
  const cache = column ? columnKeys(column).keys : undefined;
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
