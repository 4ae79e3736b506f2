// What a collection read afresh from its folder, or changed by an agent, does to the open tabs.
import { applyMcpChange, normalJson, type McpChange } from '../model/mcpChange';
import { newTab, type Tab } from '../model/tab';
import type { Collection, HttpRequest, Workspace } from '../model/types';
import { deepCopy, type TabsState } from './tabs';

/** JSON text with every object's members sorted, null or absent members and "folderId" left out. */
export function sortedJson(request: HttpRequest): string {
  const { folderId: _ignored, ...rest } = request;
  return normalJson(rest);
}

const same = (a: HttpRequest, b: HttpRequest) => sortedJson(a) === sortedJson(b);

/**
 * The tabs opened from requests of `before` after the folder gave `after`:
 * - an equal request leaves the tab alone;
 * - a changed one replaces a clean tab's request (a copy), or marks a dirty tab `diskChanged`;
 * - a gone one detaches the tab and marks it dirty.
 * `baseline` is the copy last loaded from or written to the folder; a request whose workspace
 * copy differs from it was saved in the program but never reached the disk. Such a version is
 * never dropped: it stays (or opens) in a dirty tab, with the disk banner while the request
 * still exists on disk.
 */
export function reconcileTabs(s: TabsState, before: Collection, after: Collection, baseline: Collection | null): TabsState {
  const old = new Map(before.requests.map((r) => [r.id, r]));
  const fresh = new Map(after.requests.map((r) => [r.id, r]));
  const base = baseline ? new Map(baseline.requests.map((r) => [r.id, r])) : null;
  const unsaved = (r: HttpRequest) => base !== null && (!base.has(r.id) || !same(base.get(r.id)!, r));

  const handled = new Set<string>();
  const tabs = s.tabs.map((t): Tab => {
    if (!t.source || t.source.collectionId !== before.id) return t;
    const was = old.get(t.source.requestId);
    if (!was) return t;
    handled.add(was.id);
    const now = fresh.get(was.id);
    if (now && same(was, now)) return t;
    const keepApp = unsaved(was);
    if (!now) return { ...t, source: null, dirty: true, diskChanged: false, request: t.dirty || !keepApp ? t.request : deepCopy(was) };
    if (t.dirty) return { ...t, diskChanged: true };
    if (keepApp) return { ...t, request: deepCopy(was), dirty: true, diskChanged: true };
    return { ...t, request: deepCopy(now), diskChanged: false };
  });

  // Versions saved in the program, changed or gone on disk, with no tab to hold them.
  const kept: Tab[] = [];
  for (const was of before.requests) {
    if (handled.has(was.id) || !unsaved(was)) continue;
    const now = fresh.get(was.id);
    if (now && same(was, now)) continue;
    const source = now ? { collectionId: before.id, requestId: was.id } : null;
    kept.push({ ...newTab(deepCopy(was), source), dirty: true, diskChanged: !!now });
  }
  return kept.length > 0 ? { ...s, tabs: [...tabs, ...kept] } : tabs.some((t, i) => t !== s.tabs[i]) ? { ...s, tabs } : s;
}

/**
 * The tabs with the user's versions REQUESTS of requests of `collection` (kept edits the folder's
 * newer version stands in for) each opened dirty: with the request as its source and the disk
 * banner while the collection holds it, detached when it does not.
 */
export function offerStale(s: TabsState, collection: Collection, requests: HttpRequest[]): TabsState {
  if (requests.length === 0) return s;
  const held = new Set(collection.requests.map((r) => r.id));
  const opened = requests.map((r) => {
    const source = held.has(r.id) ? { collectionId: collection.id, requestId: r.id } : null;
    return { ...newTab(deepCopy(r), source), dirty: true, diskChanged: source !== null };
  });
  return { ...s, tabs: [...s.tabs, ...opened] };
}

/**
 * MINE (a tab's version of a request) moved onto THEIRS, which was made from BASE: each field
 * MINE left as BASE has it takes THEIRS' value, each one MINE changed stays MINE's; the folder is
 * THEIRS'. So saving the tab never writes over a field the user did not touch.
 */
export function rebased(mine: HttpRequest, base: HttpRequest, theirs: HttpRequest): HttpRequest {
  const out: Record<string, unknown> = {};
  const was = base as unknown as Record<string, unknown>;
  const ours = mine as unknown as Record<string, unknown>;
  const now = theirs as unknown as Record<string, unknown>;
  for (const key of new Set([...Object.keys(ours), ...Object.keys(now)])) {
    const value = key === 'folderId' || normalJson(ours[key]) === normalJson(was[key]) ? now[key] : ours[key];
    if (value !== undefined) out[key] = value;
  }
  return out as unknown as HttpRequest;
}

/**
 * An agent's edit ("mcp-change") taken into the workspace and the tabs. The workspace follows the
 * one rule (applyMcpChange): the disk holds the agent's request. A tab of that request whose
 * version differs from the one the agent's edit was made on (a draft, or a save of the user's
 * that the edit crossed) keeps the user's fields on the agent's version (rebased), dirty, with the
 * disk banner: the user chooses, as for a change on disk, no field the user never touched is
 * written over by the tab's save, and no tab shows as saved what the disk does not hold. A clean
 * tab takes the agent's version, and so does a clean tab of a request the user changed in fields
 * the agent left (a rename): the workspace's version holds both.
 */
export function takeAgentEdit(s: { workspace: Workspace; tabs: TabsState }, change: McpChange): { workspace: Workspace; tabs: TabsState } {
  const workspace = applyMcpChange(s.workspace, change);
  if (change?.list !== 'requests' || workspace.collections === s.workspace.collections) return { workspace, tabs: s.tabs };
  const before = s.workspace.collections.find((c) => c.id === change.collection);
  const after = workspace.collections.find((c) => c.id === change.collection);
  const base = change.base;
  if (!before || !after || !base) return { workspace, tabs: s.tabs };
  const theirs = after.requests.find((r) => r.id === change.item.id);
  const was = before.requests.find((r) => r.id === change.item.id);
  // The workspace's version laid under the agent's edit whole (a rename the user saved, the agent
  // changing another field): nothing of the user's is left to choose, and a clean tab takes it.
  const kept = !!was && !!theirs && sortedJson(rebased(was, base, theirs)) === sortedJson(theirs);
  // Else what the agent's edit was made on stands where the folder's copy stands for a change on disk.
  const made = kept ? before : { ...before, requests: before.requests.map((r) => (r.id === change.item.id ? base : r)) };
  const tabs = reconcileTabs(s.tabs, before, after, made);
  if (!theirs) return { workspace, tabs };
  const ofIt = (t: Tab) => t.dirty && t.source?.collectionId === change.collection && t.source.requestId === change.item.id;
  return { workspace, tabs: { ...tabs, tabs: tabs.tabs.map((t) => (ofIt(t) ? { ...t, request: rebased(t.request, base, theirs) } : t)) } };
}
