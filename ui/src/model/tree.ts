// Tree operations on a collection's folders and requests.
import type { Collection, Folder, HttpRequest } from './types';

/** Requests depth-first: sub-folders before the requests of their level; unreachable ones last. */
export function treeOrder(collection: Collection): HttpRequest[] {
  const folders = collection.folders ?? [];
  const out: HttpRequest[] = [];
  const walked = new Set<string>();
  const placed = new Set<HttpRequest>();
  const walk = (parentId: string | null) => {
    for (const f of folders) {
      if ((f.parentId ?? null) !== parentId || walked.has(f.id)) continue;
      walked.add(f.id);
      walk(f.id);
    }
    for (const r of collection.requests)
      if ((r.folderId ?? null) === parentId && !placed.has(r)) {
        placed.add(r);
        out.push(r);
      }
  };
  walk(null);
  for (const r of collection.requests) if (!placed.has(r)) out.push(r);
  return out;
}

/** The folder and every folder below it. */
export function folderSubtree(collection: Collection, folderId: string): string[] {
  const folders = collection.folders ?? [];
  const ids = [folderId];
  const seen = new Set(ids);
  for (let i = 0; i < ids.length; i++)
    for (const f of folders)
      if ((f.parentId ?? null) === ids[i] && !seen.has(f.id)) {
        seen.add(f.id);
        ids.push(f.id);
      }
  return ids;
}

/** The ids of the requests in the folder and the folders below it. */
export function folderRequestIds(collection: Collection, folderId: string): string[] {
  const gone = new Set(folderSubtree(collection, folderId));
  return collection.requests.filter((r) => r.folderId != null && gone.has(r.folderId)).map((r) => r.id);
}

/**
 * The folder and the folders below it removed, with their requests; with ASKED (the requests the
 * user was asked to delete with it), only those: one that came meanwhile (an agent's) stays, at
 * the collection's root, and is named in `kept`.
 */
export function removeFolder(
  collection: Collection,
  folderId: string,
  asked?: ReadonlySet<string>,
): { collection: Collection; removed: string[]; kept: string[] } {
  const gone = new Set(folderSubtree(collection, folderId));
  const inside = folderRequestIds(collection, folderId);
  const removed = asked ? inside.filter((id) => asked.has(id)) : inside;
  const kept = asked ? inside.filter((id) => !asked.has(id)) : [];
  const removedSet = new Set(removed);
  const keptSet = new Set(kept);
  return {
    collection: {
      ...collection,
      folders: (collection.folders ?? []).filter((f) => !gone.has(f.id)),
      requests: collection.requests
        .filter((r) => !removedSet.has(r.id))
        .map((r) => {
          if (!keptSet.has(r.id)) return r;
          const { folderId: _gone, ...atRoot } = r;
          return atRoot;
        }),
    },
    removed,
    kept,
  };
}

export interface NodeRef {
  id: string;
  after?: boolean;
}

/** Inserts near a reference: before it, after it with `after`, at the end when it is absent or unknown. */
export function insertNear<T extends { id: string }>(list: T[], items: T[], ref: NodeRef | null | undefined): T[] {
  const at = ref ? list.findIndex((x) => x.id === ref.id) : -1;
  if (at < 0) return [...list, ...items];
  const pos = ref!.after ? at + 1 : at;
  return [...list.slice(0, pos), ...items, ...list.slice(pos)];
}

export interface MoveFrom {
  kind: 'request' | 'folder';
  id: string;
  collectionId: string;
}

export interface MoveTo {
  collectionId: string;
  parentId: string | null;
  ref?: NodeRef | null;
}

/** Moves a request or folder; nothing when the move is impossible or meaningless. */
export function moveNode(collections: Collection[], from: MoveFrom, to: MoveTo): Collection[] | null {
  const source = collections.find((c) => c.id === from.collectionId);
  const target = collections.find((c) => c.id === to.collectionId);
  if (!source || !target) return null;
  if (to.ref && to.ref.id === from.id) return null;
  const replace = (changes: Map<string, Collection>) => collections.map((c) => changes.get(c.id) ?? c);

  if (from.kind === 'request') {
    const request = source.requests.find((r) => r.id === from.id);
    if (!request) return null;
    const moved = { ...request, folderId: to.parentId };
    const withoutSource = { ...source, requests: source.requests.filter((r) => r.id !== from.id) };
    const base = source.id === target.id ? withoutSource : target;
    const nextTarget = { ...base, requests: insertNear(base.requests, [moved], to.ref) };
    const changes = new Map([[source.id, withoutSource]]);
    changes.set(target.id, nextTarget);
    return replace(changes);
  }

  const folders = source.folders ?? [];
  const folder = folders.find((f) => f.id === from.id);
  if (!folder) return null;
  const subtree = folderSubtree(source, folder.id);
  if (source.id === target.id) {
    if (to.parentId !== null && subtree.includes(to.parentId)) return null;
    const rest = folders.filter((f) => f.id !== folder.id);
    const next = { ...source, folders: insertNear(rest, [{ ...folder, parentId: to.parentId }], to.ref) };
    return replace(new Map([[source.id, next]]));
  }
  const inSubtree = new Set(subtree);
  const descendants = folders.filter((f) => f.id !== folder.id && inSubtree.has(f.id));
  const movedFolders: Folder[] = [{ ...folder, parentId: to.parentId }, ...descendants];
  const movedRequests = source.requests.filter((r) => r.folderId != null && inSubtree.has(r.folderId));
  const nextSource = {
    ...source,
    folders: folders.filter((f) => !inSubtree.has(f.id)),
    requests: source.requests.filter((r) => !(r.folderId != null && inSubtree.has(r.folderId))),
  };
  const nextTarget = {
    ...target,
    folders: insertNear(target.folders ?? [], movedFolders, to.ref),
    requests: [...target.requests, ...movedRequests],
  };
  return replace(
    new Map([
      [source.id, nextSource],
      [target.id, nextTarget],
    ]),
  );
}

/**
 * The folders that reach the root, each after its parent with its depth (children in list
 * order, each id once); folders in a cycle or under a missing parent are left out.
 */
export function foldersWithDepth(collection: Collection): { folder: Folder; depth: number }[] {
  const folders = collection.folders ?? [];
  const out: { folder: Folder; depth: number }[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const f of folders) {
      if ((f.parentId ?? null) !== parent || seen.has(f.id)) continue;
      seen.add(f.id);
      out.push({ folder: f, depth });
      walk(f.id, depth + 1);
    }
  };
  walk(null, 0);
  return out;
}

/** How a collection is named to the core: whose tokens and whose folder (file parts, .proto files) its requests use. */
export function collectionOrigin(collection: Collection): { collectionId: string; collectionPath?: string } {
  return { collectionId: collection.id, ...(collection.path ? { collectionPath: collection.path } : {}) };
}
