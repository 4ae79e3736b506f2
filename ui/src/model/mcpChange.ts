// Changes that AI agents made through the MCP server, applied to the latest workspace by the rule
// the core follows too (core/workspace/agent_edit.hpp; the cases both run: tests/golden/workspace).
import { HISTORY_LIMIT } from './model';
import type { Collection, Environment, Folder, HistoryEntry, HttpRequest, Workspace } from './types';

/**
 * The event "mcp-change": an agent's edit. It comes from outside the page: a list the page does
 * not know is left alone. A request's edit names that request and the request as the workspace
 * held it when the agent's fields were applied (`base`, null for a new one), never its whole
 * collection, so it changes nothing the page changed meanwhile in the others.
 */
export type McpChange = (
  | { list: 'history'; item: HistoryEntry }
  | { list: 'collections'; item: Collection }
  | { list: 'environments'; item: Environment }
  | { list: 'requests'; collection: string; item: HttpRequest; base: HttpRequest | null; folders?: Folder[] }
) & { seq?: number };

const hasId = (x: unknown): x is { id: string } =>
  !!x && typeof x === 'object' && typeof (x as { id?: unknown }).id === 'string';

/** The element with the item's id replaced in place, or the item added (first or last). */
function replaceOrAdd<T>(list: T[], item: T & { id: string }, first: boolean): T[] {
  const at = list.findIndex((x) => hasId(x) && x.id === item.id);
  if (at >= 0) return list.map((x, i) => (i === at ? item : x));
  return first ? [item, ...list] : [...list, item];
}

/**
 * The request's edit laid over its collection: the request with its id replaced in place; without
 * one a new request (null base) is appended, one the user removed stays removed; the folders the
 * edit made that the collection lacks come with it. Null when nothing is laid (the collection or
 * the request was removed).
 */
function layRequest(collections: Collection[], change: Extract<McpChange, { list: 'requests' }>): Collection[] | null {
  const at = typeof change.collection === 'string' ? collections.findIndex((c) => hasId(c) && c.id === change.collection) : -1;
  if (at < 0) return null;
  const collection = collections[at];
  const requests: HttpRequest[] = Array.isArray(collection.requests) ? collection.requests : [];
  const item = change.item;
  const held = requests.some((r) => hasId(r) && r.id === item.id);
  if (!held && change.base !== null && change.base !== undefined) return null;
  const next: Collection = { ...collection, requests: replaceOrAdd(requests, item, false) };
  if (Array.isArray(change.folders) && change.folders.length > 0) {
    let folders: Folder[] = Array.isArray(collection.folders) ? collection.folders : [];
    for (const f of change.folders) {
      if (hasId(f) && !folders.some((h) => hasId(h) && h.id === f.id)) folders = [...folders, f];
    }
    next.folders = folders;
  }
  return collections.map((c, i) => (i === at ? next : c));
}

/** The workspace as it holds the edit numbered `seq`: the saves name the last one they hold. */
function seen(workspace: Workspace, seq: unknown): Workspace {
  if (typeof seq !== 'number' || !Number.isSafeInteger(seq) || seq <= (workspace.agentSeen ?? 0)) return workspace;
  return { ...workspace, agentSeen: seq };
}

/** The change applied; an element without an id, or a list this page does not know, leaves it alone. */
export function applyMcpChange(workspace: Workspace, change: McpChange): Workspace {
  const item: unknown = change?.item;
  if (!hasId(item)) return seen(workspace, change?.seq);
  const list = change.list === 'requests' ? 'collections' : change.list;
  if (!['history', 'collections', 'environments'].includes(list) || !Array.isArray(workspace[list])) return seen(workspace, change.seq);
  switch (change.list) {
    case 'history':
      return seen({ ...workspace, history: replaceOrAdd(workspace.history, change.item, true).slice(0, HISTORY_LIMIT) }, change.seq);
    case 'collections':
      return seen({ ...workspace, collections: replaceOrAdd(workspace.collections, change.item, false) }, change.seq);
    case 'environments':
      return seen({ ...workspace, environments: replaceOrAdd(workspace.environments, change.item, false) }, change.seq);
    case 'requests': {
      const collections = layRequest(workspace.collections, change);
      return seen(collections ? { ...workspace, collections } : workspace, change.seq);
    }
    default:
      return seen(workspace, (change as { seq?: unknown }).seq);
  }
}
