// What a table is made of: the lists and objects of a document worth showing, the rows of
// one of them, the columns flattened out of the rows' members, and each cell's value and text.
import { childPath, indexPath, isPlainObject } from './paths';

export interface TableSource {
  path: string;
  count: number;
  kind: 'array' | 'object';
}

export interface TableRow {
  index: number;
  /** The member name; only rows of an object have one. */
  key?: string;
  value: unknown;
}

export type ValueType = 'number' | 'string' | 'boolean' | 'object' | 'array' | 'null';
export type CellType = ValueType | 'missing';

export interface TableColumn {
  keys: string[];
  label: string;
  type: ValueType;
}

/** Stands for a cell whose path leads nowhere (JSON has no such value). */
export const MISSING: unique symbol = Symbol('missing');
export type Cell = unknown | typeof MISSING;

const SOURCE_DEPTH = 4;
const COLUMN_DEPTH = 3;
const COLUMN_SAMPLE = 500;

export function typeOf(v: Cell): CellType {
  if (v === MISSING || v === undefined) return 'missing';
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  const t = typeof v;
  return t === 'number' || t === 'string' || t === 'boolean' ? t : 'object';
}

/** Every non-empty list down to four members below the root, largest first, then the root object. */
export function findSources(doc: unknown): TableSource[] {
  const found: TableSource[] = [];
  const walk = (v: unknown, path: string, depth: number) => {
    if (Array.isArray(v)) {
      if (v.length > 0) found.push({ path, count: v.length, kind: 'array' });
    } else if (isPlainObject(v) && depth < SOURCE_DEPTH) {
      for (const k of Object.keys(v)) walk(v[k], childPath(path, k), depth + 1);
    }
  };
  walk(doc, '$', 0);
  // Array.prototype.sort is stable: walk order holds among equals.
  found.sort((a, b) => b.count - a.count || a.path.length - b.path.length);
  if (isPlainObject(doc)) found.push({ path: '$', count: Object.keys(doc).length, kind: 'object' });
  return found;
}

export function rowsOf(value: unknown): TableRow[] {
  if (Array.isArray(value)) return value.map((v, index) => ({ index, value: v }));
  if (isPlainObject(value)) return Object.keys(value).map((key, index) => ({ index, key, value: value[key] }));
  return [];
}

/** Columns from the first 500 rows, in the order their key paths were first met. */
export function inferColumns(rows: TableRow[]): TableColumn[] {
  const byLabel = new Map<string, { keys: string[]; counts: Map<ValueType, number> }>();
  const meet = (keys: string[], v: unknown) => {
    const label = keys.length ? keys.join('.') : 'value';
    let col = byLabel.get(label);
    if (!col) byLabel.set(label, (col = { keys, counts: new Map() }));
    const t = typeOf(v) as ValueType;
    if (t !== 'null') col.counts.set(t, (col.counts.get(t) ?? 0) + 1);
  };
  const visit = (keys: string[], v: unknown) => {
    if (isPlainObject(v) && keys.length < COLUMN_DEPTH) {
      const names = Object.keys(v);
      if (names.length > 0) {
        for (const k of names) visit([...keys, k], v[k]);
        return;
      }
    }
    meet(keys, v);
  };
  for (const row of rows.slice(0, COLUMN_SAMPLE)) {
    if (isPlainObject(row.value)) for (const k of Object.keys(row.value)) visit([k], row.value[k]);
    else meet([], row.value);
  }
  return [...byLabel.entries()].map(([label, { keys, counts }]) => {
    let type: ValueType = 'null';
    let best = 0;
    // Map keeps insertion order, so on a tie the type met first stays.
    for (const [t, n] of counts) if (n > best) [type, best] = [t, n];
    return { keys, label, type };
  });
}

export function cellValue(row: TableRow, column: TableColumn): Cell {
  let v: unknown = row.value;
  for (const k of column.keys) {
    if (!isPlainObject(v) || !Object.prototype.hasOwnProperty.call(v, k)) return MISSING;
    v = v[k];
  }
  return v;
}

export function cellText(v: Cell): string {
  if (v === MISSING || v === undefined) return '';
  if (typeof v === 'string') return v;
  // JSON numbers are finite, so String gives their JSON text, without JSON.stringify's cost.
  if (typeof v === 'number' || typeof v === 'boolean' || v === null) return String(v);
  try {
    return JSON.stringify(v);
  } catch {
    // Nesting too deep for the engine's writer: a stand-in rather than a broken view.
    return Array.isArray(v) ? '[…]' : '{…}';
  }
}

/** The path of a row (list element or object member) below the current path. */
export function rowPath(current: string, row: TableRow): string {
  return row.key !== undefined ? childPath(current, row.key) : indexPath(current, row.index);
}

/** The path of a cell, or of the whole row when no column is given. */
export function selectionPath(current: string, row: TableRow, column: TableColumn | null): string {
  let path = rowPath(current, row);
  for (const k of column?.keys ?? []) path = childPath(path, k);
  return path;
}
