// Folder inheritance of auth and headers, resolved by the front end before anything is sent.
import type { Auth, Collection, Folder, HttpRequest, KeyValue } from './types';
import { isEnabled } from './model';

export interface InheritedHeader extends KeyValue {
  /** The level it comes from: collection “name” or folder “name”. */
  from: string;
}

export interface Inherited {
  auth: Auth;
  authFrom?: string;
  headers: InheritedHeader[];
}

/**
 * The folder with that id and its ancestors, root first; a loop or an unknown id ends the walk.
 * Where ids repeat, the first folder in list order counts, as in the core.
 */
export function folderAncestors(collection: Collection, folderId: string | null | undefined): Folder[] {
  const byId = new Map<string, Folder>();
  for (const f of collection.folders ?? []) if (!byId.has(f.id)) byId.set(f.id, f);
  const chain: Folder[] = [];
  const seen = new Set<string>();
  let id = folderId ?? null;
  while (id !== null) {
    const folder = byId.get(id);
    if (!folder || seen.has(id)) break;
    seen.add(id);
    chain.push(folder);
    id = folder.parentId ?? null;
  }
  return chain.reverse();
}

const lower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

export function inheritedFor(collection: Collection | null | undefined, folderId: string | null | undefined): Inherited {
  if (!collection) return { auth: { type: 'none' }, headers: [] };
  const ancestors = folderAncestors(collection, folderId);

  let auth: Auth = { type: 'none' };
  let authFrom: string | undefined;
  let decided = false;
  for (let i = ancestors.length - 1; i >= 0; i--) {
    const folder = ancestors[i];
    const type = folder.auth?.type ?? 'inherit';
    if (type === 'inherit') continue;
    // A folder set to "none" decides too: no auth, labelled with that folder.
    decided = true;
    auth = folder.auth;
    authFrom = `folder “${folder.name}”`;
    break;
  }
  if (!decided) {
    const own = collection.auth?.type;
    if (own && own !== 'none' && own !== 'inherit') {
      auth = collection.auth!;
      authFrom = `collection “${collection.name}”`;
    }
  }

  const levels = [
    { label: `collection “${collection.name}”`, rows: collection.headers ?? [] },
    ...ancestors.map((f) => ({ label: `folder “${f.name}”`, rows: f.headers ?? [] })),
  ];
  const live = levels.map((l) => l.rows.filter((r) => isEnabled(r) && r.key !== ''));
  const headers: InheritedHeader[] = [];
  live.forEach((rows, depth) => {
    const deeper = new Set(live.slice(depth + 1).flatMap((rs) => rs.map((r) => lower(r.key))));
    for (const row of rows)
      if (!deeper.has(lower(row.key))) headers.push({ ...row, from: levels[depth].label });
  });

  return authFrom === undefined ? { auth, headers } : { auth, authFrom, headers };
}

/** The request as it is sent: inherited auth and headers applied. */
export function effectiveRequest(collection: Collection | null | undefined, request: HttpRequest): HttpRequest {
  if (!collection && request.auth?.type !== 'inherit') return request;
  const inherited = inheritedFor(collection, request.folderId);
  // A stored request may come without a header list (hand-written or older files).
  const ownRows = request.headers ?? [];
  const own = new Set(ownRows.filter((r) => isEnabled(r) && r.key !== '').map((r) => lower(r.key)));
  const headers = [
    ...inherited.headers
      .filter((h) => !own.has(lower(h.key)))
      .map((h) => ({ key: h.key, value: h.value, enabled: h.enabled ?? true })),
    ...ownRows,
  ];
  const auth = request.auth?.type === 'inherit' ? inherited.auth : request.auth;
  return { ...request, auth, headers };
}
