// Changes that AI agents made through the MCP server, applied to the latest workspace by the rule
// the core follows too (core/workspace/agent_edit.hpp; the cases both run: tests/golden/workspace).
import { HISTORY_LIMIT } from './model';
import type { Collection, Environment, Folder, HistoryEntry, HttpRequest, KeyValue, Workspace } from './types';

/**
 * The event "mcp-change": an agent's edit. It comes from outside the page: a list the page does
 * not know is left alone. A request's edit names that request and the request as the workspace
 * held it when the agent's fields were applied (`base`, null for a new one), never its whole
 * collection, so it changes nothing the page changed meanwhile in the others; a variable's edit,
 * likewise, names one row of one environment and the row as the workspace held it (`base`).
 */
export type McpChange = (
  | { list: 'history'; item: HistoryEntry }
  | { list: 'collections'; item: Collection }
  | { list: 'environments'; item: Environment }
  | { list: 'requests'; collection: string; item: HttpRequest; base: HttpRequest | null; folders?: Folder[] }
  | { list: 'variables'; environment: string | null; item: KeyValue; base: KeyValue | null }
) & { seq?: number };

/** VALUE as JSON text with every object's members sorted and null or absent members left out. */
export function normalJson(value: unknown): string {
  const norm = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(norm);
    if (v && typeof v === 'object') {
      const out: Record<string, unknown> = {};
      for (const k of Object.keys(v).sort()) {
        const x = (v as Record<string, unknown>)[k];
        if (x === null || x === undefined) continue;
        out[k] = norm(x);
      }
      return out;
    }
    return v;
  };
  return JSON.stringify(norm(value) ?? null);
}

const hasId = (x: unknown): x is { id: string } =>
  !!x && typeof x === 'object' && typeof (x as { id?: unknown }).id === 'string';

/** The element with the item's id replaced in place, or the item added (first or last). */
function replaceOrAdd<T>(list: T[], item: T & { id: string }, first: boolean): T[] {
  const at = list.findIndex((x) => hasId(x) && x.id === item.id);
  if (at >= 0) return list.map((x, i) => (i === at ? item : x));
  return first ? [item, ...list] : [...list, item];
}

/**
 * ITEM (an agent's request, made on BASE) laid over HELD, the request as the workspace holds it:
 * each field the agent left as BASE has it keeps HELD's value (a rename the user saved meanwhile
 * stays), each one it changed takes ITEM's; HELD that still is BASE gives ITEM.
 */
function merged(held: HttpRequest, base: HttpRequest, item: HttpRequest): HttpRequest {
  if (normalJson(held) === normalJson(base)) return item;
  const was = base as unknown as Record<string, unknown>;
  const mine = held as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(item)) {
    if (!(key in was) || normalJson(was[key]) !== normalJson(value)) out[key] = value;
    else if (key in mine) out[key] = mine[key];
  }
  for (const [key, value] of Object.entries(mine)) if (!(key in item) && !(key in was)) out[key] = value;
  return out as unknown as HttpRequest;
}

const folderHeld = (collection: Collection, id: string) => Array.isArray(collection.folders) && collection.folders.some((f) => hasId(f) && f.id === id);

/**
 * The request's edit laid over its collection: the request with its id replaced in place; without
 * one a new request (null base) is appended, one the user removed stays removed; the folders the
 * edit made that the collection lacks come with it; a request whose folder the collection no
 * longer holds (the user removed it meanwhile) goes to the collection's root. Null when nothing
 * is laid (the collection or the request was removed).
 */
function layRequest(collections: Collection[], change: Extract<McpChange, { list: 'requests' }>): Collection[] | null {
  const at = typeof change.collection === 'string' ? collections.findIndex((c) => hasId(c) && c.id === change.collection) : -1;
  if (at < 0) return null;
  const collection = collections[at];
  const requests: HttpRequest[] = Array.isArray(collection.requests) ? collection.requests : [];
  let item = change.item;
  const held = requests.some((r) => hasId(r) && r.id === item.id);
  if (!held && change.base !== null && change.base !== undefined) return null;
  const next: Collection = { ...collection };
  if (Array.isArray(change.folders) && change.folders.length > 0) {
    let folders: Folder[] = Array.isArray(collection.folders) ? collection.folders : [];
    for (const f of change.folders) {
      if (hasId(f) && !folders.some((h) => hasId(h) && h.id === f.id)) folders = [...folders, f];
    }
    next.folders = folders;
  }
  const at2 = requests.findIndex((r) => hasId(r) && r.id === item.id);
  if (at2 >= 0 && change.base) item = merged(requests[at2], change.base, item);
  if (typeof item.folderId === 'string' && !folderHeld(next, item.folderId)) {
    const { folderId: _gone, ...atRoot } = item;
    item = atRoot as HttpRequest;
  }
  next.requests = replaceOrAdd(requests, item, false);
  return collections.map((c, i) => (i === at ? next : c));
}

const rowOn = (row: KeyValue) => typeof row.enabled !== 'boolean' || row.enabled;
/** Two rows of an environment hold the same: their value and whether it is in effect. */
const sameRow = (a: KeyValue, b: KeyValue) => a.value === b.value && rowOn(a) === rowOn(b);

/**
 * The variable's edit laid over its environment: the first row with the item's key takes it;
 * without one a new row (null base) is appended, one the user removed stays removed. A row the
 * user changed meanwhile (it holds neither the base nor the item) is a crossing: the item takes
 * its place and the user's row follows it, switched off, so both values are kept and the user
 * chooses (`crossedVariable` tells of it). Null when nothing is laid.
 */
function layVariable(environments: Environment[], change: Extract<McpChange, { list: 'variables' }>): Environment[] | null {
  const id = change.environment ?? null;
  const at = environments.findIndex((e) => !!e && typeof e === 'object' && (e.id ?? null) === id);
  if (at < 0) return null;
  const rows: KeyValue[] = Array.isArray(environments[at].variables) ? environments[at].variables : [];
  const item = change.item;
  const base = change.base ?? null;
  const held = rows.findIndex((r) => !!r && r.key === item.key);
  let next: KeyValue[];
  if (held < 0) {
    if (base !== null) return null;
    next = [...rows, item];
  } else if (sameRow(rows[held], item)) {
    return null;
  } else if (base === null || !sameRow(rows[held], base)) {
    next = [...rows.slice(0, held), item, { ...rows[held], enabled: false }, ...rows.slice(held + 1)];
  } else {
    next = rows.map((r, i) => (i === held ? item : r));
  }
  return environments.map((e, i) => (i === at ? { ...e, variables: next } : e));
}

/**
 * What the user is told of an agent's edit laid over WORKSPACE (before the edit): a variable the
 * user changed meanwhile, whose two values are now both kept, or an agent's new request whose
 * folder the user removed, now at the collection's root. Null when nothing needs saying.
 */
export function mcpChangeNotice(workspace: Workspace, change: McpChange): string | null {
  if (change?.list === 'variables' && change.item && typeof change.item.key === 'string' && Array.isArray(workspace.environments)) {
    const env = workspace.environments.find((e) => !!e && typeof e === 'object' && (e.id ?? null) === (change.environment ?? null));
    const row = env?.variables?.find((r) => !!r && r.key === change.item.key);
    if (!env || !row || sameRow(row, change.item) || (change.base && sameRow(row, change.base))) return null;
    return `An agent set “${change.item.key}” in “${env.name}” while you were changing it: its value is in effect, and yours is kept below it, switched off.`;
  }
  if (change?.list === 'requests' && hasId(change.item) && (change.base === null || change.base === undefined) && typeof change.item.folderId === 'string') {
    const collection = Array.isArray(workspace.collections) ? workspace.collections.find((c) => hasId(c) && c.id === change.collection) : undefined;
    if (!collection || folderHeld(collection, change.item.folderId)) return null;
    if (Array.isArray(change.folders) && change.folders.some((f) => hasId(f) && f.id === change.item.folderId)) return null;
    if (collection.requests?.some((r) => hasId(r) && r.id === change.item.id && !r.folderId)) return null;
    const name = change.item.name?.trim() || `${change.item.method} ${change.item.url}`;
    return `An agent saved “${name}” into a folder of “${collection.name}” you removed: it is kept at the collection's top level.`;
  }
  return null;
}

/** The workspace as it holds the edit numbered `seq`: the saves name the last one they hold. */
function seen(workspace: Workspace, seq: unknown): Workspace {
  if (typeof seq !== 'number' || !Number.isSafeInteger(seq) || seq <= (workspace.agentSeen ?? 0)) return workspace;
  return { ...workspace, agentSeen: seq };
}

/** The change applied; an element without an id, or a list this page does not know, leaves it alone. */
export function applyMcpChange(workspace: Workspace, change: McpChange): Workspace {
  if (change?.list === 'variables') {
    if (!change.item || typeof change.item.key !== 'string' || !Array.isArray(workspace.environments)) return seen(workspace, change.seq);
    const environments = layVariable(workspace.environments, change);
    return seen(environments ? { ...workspace, environments } : workspace, change.seq);
  }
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
