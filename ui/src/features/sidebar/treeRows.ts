// The tree as a flat list of rows, and where a dragged row would land. Pure, so the tree view
// only draws what these give.
import { folderSubtree } from '../../model/tree';
import type { Collection, Folder, HttpRequest } from '../../model/types';

export type TreeRow =
  | { kind: 'collection'; collection: Collection; depth: 0 }
  | { kind: 'folder'; collection: Collection; folder: Folder; depth: number }
  | { kind: 'request'; collection: Collection; request: HttpRequest; depth: number }
  | { kind: 'new-folder'; collection: Collection; parentId: string | null; depth: number };

/** Collection or folder id -> true (collapsed); a missing id is expanded. */
export type Collapsed = Record<string, boolean>;

export interface PendingFolder {
  collectionId: string;
  parentId: string | null;
}

/**
 * Collections in workspace order, each followed (unless collapsed) by its levels: the pending
 * new-folder field, child folders in list order, then requests in list order. Folders and
 * requests whose parent names no folder of the collection sit at the root.
 */
export function treeRows(collections: Collection[], collapsed: Collapsed, pending: PendingFolder | null = null): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const collection of collections) {
    rows.push({ kind: 'collection', collection, depth: 0 });
    if (collapsed[collection.id]) continue;
    const folders = collection.folders ?? [];
    const known = new Set(folders.map((f) => f.id));
    const parentOf = (id: string | null | undefined) => (id && known.has(id) ? id : null);
    const childFolders = new Map<string | null, Folder[]>();
    const add = <T>(map: Map<string | null, T[]>, key: string | null, item: T) => {
      const list = map.get(key);
      if (list) list.push(item);
      else map.set(key, [item]);
    };
    for (const f of folders) add(childFolders, f.parentId === f.id ? null : parentOf(f.parentId), f);
    // Folders caught in a parent loop reach no root: they show at the root too.
    const reached = new Set<string>();
    const reach = (parent: string | null) => {
      for (const f of childFolders.get(parent) ?? []) if (!reached.has(f.id)) (reached.add(f.id), reach(f.id));
    };
    reach(null);
    for (const f of folders)
      if (!reached.has(f.id)) {
        add(childFolders, null, f);
        reach(f.id);
        reached.add(f.id);
      }
    const childRequests = new Map<string | null, HttpRequest[]>();
    for (const r of collection.requests) add(childRequests, parentOf(r.folderId), r);
    const seen = new Set<string>();
    const level = (parentId: string | null, depth: number) => {
      if (pending && pending.collectionId === collection.id && pending.parentId === parentId)
        rows.push({ kind: 'new-folder', collection, parentId, depth });
      for (const folder of childFolders.get(parentId) ?? []) {
        if (seen.has(folder.id)) continue;
        seen.add(folder.id);
        rows.push({ kind: 'folder', collection, folder, depth });
        if (!collapsed[folder.id]) level(folder.id, depth + 1);
      }
      for (const request of childRequests.get(parentId) ?? []) rows.push({ kind: 'request', collection, request, depth });
    };
    level(null, 1);
  }
  return rows;
}

/** Where a drop would put the dragged item: a level, optionally before or after a sibling. */
export interface DropTarget {
  collectionId: string;
  parentId: string | null;
  ref?: { id: string; after: boolean };
}

export interface Dragged {
  kind: 'request' | 'folder';
  collectionId: string;
  id: string;
}

export type DropMode = 'into' | 'before' | 'after';

/** The row under the pointer as the drop logic sees it. */
export type RowUnder =
  | { kind: 'collection'; collectionId: string }
  | { kind: 'folder'; collectionId: string; folder: Folder; collapsed: boolean; collection: Collection }
  | { kind: 'request'; collectionId: string; request: HttpRequest; collection: Collection };

/** The level a folder or request row sits in: its parent when that folder exists, else the root. */
function levelOf(collection: Collection, parentId: string | null | undefined): string | null {
  return parentId && (collection.folders ?? []).some((f) => f.id === parentId) ? parentId : null;
}

/** The target for the row under the pointer at relative height `r` (0 top, 1 bottom), or null. */
export function dropTarget(
  dragged: Dragged,
  row: RowUnder | null,
  r: number,
): { mode: DropMode; target: DropTarget } | null {
  if (!row) return null;
  if (row.kind === 'collection') return { mode: 'into', target: { collectionId: row.collectionId, parentId: null } };
  if (row.kind === 'folder') {
    const { folder, collection } = row;
    if (dragged.kind === 'request') return { mode: 'into', target: { collectionId: row.collectionId, parentId: folder.id } };
    if (dragged.collectionId === row.collectionId && folderSubtree(collection, dragged.id).includes(folder.id)) return null;
    const parentId = levelOf(collection, folder.parentId);
    if (r < 0.25) return { mode: 'before', target: { collectionId: row.collectionId, parentId, ref: { id: folder.id, after: false } } };
    if (r > 0.75 && row.collapsed)
      return { mode: 'after', target: { collectionId: row.collectionId, parentId, ref: { id: folder.id, after: true } } };
    return { mode: 'into', target: { collectionId: row.collectionId, parentId: folder.id } };
  }
  if (dragged.kind !== 'request' || row.request.id === dragged.id) return null;
  const parentId = levelOf(row.collection, row.request.folderId);
  const after = r >= 0.5;
  return { mode: after ? 'after' : 'before', target: { collectionId: row.collectionId, parentId, ref: { id: row.request.id, after } } };
}

/** A drag begins only once the pointer is this far (straight line) from the press. */
export const DRAG_THRESHOLD_PX = 5;

export function dragStarted(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

/** Number of requests in a folder and every folder below it. */
export function folderRequestCount(collection: Collection, folderId: string): number {
  const ids = new Set(folderSubtree(collection, folderId));
  return collection.requests.filter((r) => r.folderId != null && ids.has(r.folderId)).length;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The git chip's tooltip line. */
export function gitStatusText(s: { branch: string; changed: number; ahead: number; behind: number }): string {
  const parts = [`Git branch ${s.branch}`];
  parts.push(s.changed > 0 ? `${plural(s.changed, 'changed file')} not committed` : 'no uncommitted changes');
  if (s.ahead > 0) parts.push(`${plural(s.ahead, 'commit')} to push`);
  if (s.behind > 0) parts.push(`${plural(s.behind, 'commit')} to pull`);
  return parts.join(' · ');
}

/** The folder row's flag hint, or null when the folder sets neither auth nor headers. */
export function folderFlagHint(folder: Folder): string | null {
  const parts: string[] = [];
  if (folder.auth && folder.auth.type !== 'inherit') parts.push('Sets auth for requests inside');
  const headers = (folder.headers ?? []).filter((h) => h.enabled !== false && h.key !== '').length;
  if (headers > 0) parts.push(`Adds ${headers} header${headers === 1 ? '' : 's'}`);
  return parts.length > 0 ? parts.join(' · ') : null;
}

export type DotKind = 'ok' | 'redirect' | 'warn' | 'fail';

export function statusKind(status: number): DotKind {
  return status < 300 ? 'ok' : status < 400 ? 'redirect' : status < 500 ? 'warn' : 'fail';
}

/** The request row's example dots (the first four) and their hint, or null without examples. */
export function exampleDots(request: HttpRequest): { dots: DotKind[]; hint: string } | null {
  const examples = request.examples ?? [];
  if (examples.length === 0) return null;
  const n = examples.length;
  return {
    dots: examples.slice(0, 4).map((e) => statusKind(e.status)),
    hint: `${n} example${n === 1 ? '' : 's'}: ${examples.map((e) => e.status).join(', ')}`,
  };
}

/** The collection's contract flag hint for a drift state, or null when none shows. */
export function contractHint(drift: string | undefined): string | null {
  if (drift === undefined || drift === 'ok') return null;
  if (drift === 'error') return 'The OpenAPI spec could not be read';
  return `The OpenAPI spec changed${drift === 'breaking' ? ' (breaking)' : ''}. Click to review.`;
}
