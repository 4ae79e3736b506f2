// Keyboard moves in the collection tree, after the WAI-ARIA tree pattern: one row takes part in
// the Tab order, the arrows move between the rows shown, Right and Left open, close and step
// between a row and its parent, Home and End go to the ends, and typed letters go to the next
// row whose name starts with them. Pure: the view applies what these answer.
import { displayName } from '../../model/model';
import type { Collapsed, TreeRow } from './treeRows';

/** The id a row opens and closes by, when it has children. */
export function branchId(row: TreeRow): string | null {
  return row.kind === 'collection' ? row.collection.id : row.kind === 'folder' ? row.folder.id : null;
}

export function rowName(row: TreeRow): string {
  switch (row.kind) {
    case 'collection':
      return row.collection.name;
    case 'folder':
      return row.folder.name;
    case 'request':
      return displayName(row.request);
    default:
      return '';
  }
}

/** What a key does at row `at`: move to another row, open or close a branch, or activate the row. */
export type TreeMove =
  | { kind: 'focus'; index: number }
  | { kind: 'toggle'; id: string }
  | { kind: 'activate'; index: number }
  | null;

const focusable = (row: TreeRow | undefined) => row !== undefined && row.kind !== 'new-folder';

function step(rows: TreeRow[], from: number, by: 1 | -1): number {
  for (let i = from + by; i >= 0 && i < rows.length; i += by) if (focusable(rows[i])) return i;
  return from;
}

function parentOf(rows: TreeRow[], at: number): number {
  for (let i = at - 1; i >= 0; i--) if (rows[i].depth < rows[at].depth && focusable(rows[i])) return i;
  return at;
}

export function treeMove(rows: TreeRow[], collapsed: Collapsed, at: number, key: string): TreeMove {
  const row = rows[at];
  if (!row) return rows.length > 0 ? { kind: 'focus', index: step(rows, -1, 1) } : null;
  const branch = branchId(row);
  const open = branch !== null && !collapsed[branch];
  switch (key) {
    case 'ArrowDown':
      return { kind: 'focus', index: step(rows, at, 1) };
    case 'ArrowUp':
      return { kind: 'focus', index: step(rows, at, -1) };
    case 'Home':
      return { kind: 'focus', index: step(rows, -1, 1) };
    case 'End':
      return { kind: 'focus', index: step(rows, rows.length, -1) };
    case 'ArrowRight':
      if (branch === null) return null;
      if (!open) return { kind: 'toggle', id: branch };
      return rows[at + 1] && rows[at + 1].depth > row.depth && focusable(rows[at + 1]) ? { kind: 'focus', index: at + 1 } : null;
    case 'ArrowLeft':
      if (open) return { kind: 'toggle', id: branch };
      return { kind: 'focus', index: parentOf(rows, at) };
    case 'Enter':
    case ' ':
      return branch !== null ? { kind: 'toggle', id: branch } : { kind: 'activate', index: at };
    default:
      return null;
  }
}

/** Type-ahead: the next row after `at` (wrapping) whose name starts with `typed`, any case; `at` when none. */
export function typeAhead(rows: TreeRow[], at: number, typed: string): number {
  const prefix = typed.toLocaleLowerCase();
  // The same letter typed again walks on from the current row; a longer prefix may stay on it.
  const start = typed.length > 1 ? at : at + 1;
  for (let n = 0; n < rows.length; n++) {
    const i = (start + n) % rows.length;
    if (focusable(rows[i]) && rowName(rows[i]).toLocaleLowerCase().startsWith(prefix)) return i;
  }
  return at;
}
