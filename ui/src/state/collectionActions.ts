// The sidebar's workspace actions and what each does to the open tabs. Pure: each takes the
// workspace and the tabs and gives both back.
import { displayName, newCollection, newFolder, newId, newRequest } from '../model/model';
import { moveNode, removeFolder, type MoveFrom, type MoveTo } from '../model/tree';
import { newTab, type Tab, type TabSource } from '../model/tab';
import type { Collection, HttpRequest, Workspace } from '../model/types';
import { deepCopy, type TabsState } from './tabs';

export interface Both {
  workspace: Workspace;
  tabs: TabsState;
}

const withCollection = (w: Workspace, id: string, change: (c: Collection) => Collection): Workspace => ({
  ...w,
  collections: w.collections.map((c) => (c.id === id ? change(c) : c)),
});

/** Tabs matching `gone` lose their source and turn dirty; they stay open. */
function detach(tabs: TabsState, gone: (t: Tab) => boolean): TabsState {
  return { ...tabs, tabs: tabs.tabs.map((t) => (t.source && gone(t) ? { ...t, source: null, dirty: true } : t)) };
}

export function addCollection(s: Both, name: string): Both {
  return { ...s, workspace: { ...s.workspace, collections: [...s.workspace.collections, newCollection(name)] } };
}

export function renameCollection(s: Both, id: string, name: string): Both {
  return { ...s, workspace: withCollection(s.workspace, id, (c) => ({ ...c, name })) };
}

/** The collection leaves the workspace (a folder-backed one keeps its folder on disk). */
export function deleteCollection(s: Both, id: string): Both {
  return {
    workspace: { ...s.workspace, collections: s.workspace.collections.filter((c) => c.id !== id) },
    tabs: detach(s.tabs, (t) => t.source!.collectionId === id),
  };
}

/** "New request" in the collection or folder, opened in a new focused clean tab. */
export function addRequest(s: Both, collectionId: string, folderId: string | null): Both {
  if (!s.workspace.collections.some((c) => c.id === collectionId)) return s;
  const request = newRequest({ name: 'New request', folderId });
  const tab = newTab(deepCopy(request), { collectionId, requestId: request.id });
  return {
    workspace: withCollection(s.workspace, collectionId, (c) => ({ ...c, requests: [...c.requests, request] })),
    tabs: { tabs: [...s.tabs.tabs, tab], activeId: tab.id },
  };
}

/** Every tab opened from the request takes the new name; `dirty` stays as it was. */
export function renameRequest(s: Both, collectionId: string, requestId: string, name: string): Both {
  return {
    workspace: withCollection(s.workspace, collectionId, (c) => ({
      ...c,
      requests: c.requests.map((r) => (r.id === requestId ? { ...r, name } : r)),
    })),
    tabs: {
      ...s.tabs,
      tabs: s.tabs.tabs.map((t) => (t.source?.requestId === requestId ? { ...t, request: { ...t.request, name } } : t)),
    },
  };
}

/** A copy named `displayName` + " copy" right after the request. */
export function duplicateRequest(s: Both, collectionId: string, requestId: string): Both {
  return {
    ...s,
    workspace: withCollection(s.workspace, collectionId, (c) => {
      const i = c.requests.findIndex((r) => r.id === requestId);
      if (i < 0) return c;
      const copy = { ...deepCopy(c.requests[i]), id: newId(), name: `${displayName(c.requests[i])} copy` };
      return { ...c, requests: [...c.requests.slice(0, i + 1), copy, ...c.requests.slice(i + 1)] };
    }),
  };
}

/** What a deleted request needs to come back where it was: its place and the tabs it detached. */
export interface DeletedRequest {
  collectionId: string;
  request: HttpRequest;
  /** Its index among the collection's requests. */
  index: number;
  /** The tabs opened from it, as they were before the delete. */
  tabs: { id: string; source: TabSource; dirty: boolean }[];
}

/** The record that `restoreRequest` brings back after `deleteRequest`; null for an unknown request. */
export function deletedRequest(s: Both, collectionId: string, requestId: string): DeletedRequest | null {
  const c = s.workspace.collections.find((x) => x.id === collectionId);
  const index = c ? c.requests.findIndex((r) => r.id === requestId) : -1;
  if (!c || index < 0) return null;
  const tabs = s.tabs.tabs.flatMap((t) =>
    t.source && t.source.collectionId === collectionId && t.source.requestId === requestId ? [{ id: t.id, source: t.source, dirty: t.dirty }] : [],
  );
  return { collectionId, request: c.requests[index], index, tabs };
}

/**
 * Undoes a delete: the request returns at its index (a folder-backed collection writes its file
 * again with the next save) and the tabs it detached, still without a source, take it back. A
 * collection gone since, or a request of that id back already, changes nothing.
 */
export function restoreRequest(s: Both, d: DeletedRequest): Both {
  const c = s.workspace.collections.find((x) => x.id === d.collectionId);
  if (!c || c.requests.some((r) => r.id === d.request.id)) return s;
  const back = new Map(d.tabs.map((t) => [t.id, t]));
  return {
    workspace: withCollection(s.workspace, d.collectionId, (x) => ({
      ...x,
      requests: [...x.requests.slice(0, d.index), d.request, ...x.requests.slice(d.index)],
    })),
    tabs: {
      ...s.tabs,
      tabs: s.tabs.tabs.map((t) => {
        const was = back.get(t.id);
        return was && t.source === null ? { ...t, source: was.source, dirty: was.dirty } : t;
      }),
    },
  };
}

export function deleteRequest(s: Both, collectionId: string, requestId: string): Both {
  return {
    workspace: withCollection(s.workspace, collectionId, (c) => ({ ...c, requests: c.requests.filter((r) => r.id !== requestId) })),
    tabs: detach(s.tabs, (t) => t.source!.requestId === requestId),
  };
}

export function addFolder(s: Both, collectionId: string, parentId: string | null, name: string): Both {
  return {
    ...s,
    workspace: withCollection(s.workspace, collectionId, (c) => ({ ...c, folders: [...(c.folders ?? []), newFolder(name, parentId)] })),
  };
}

export function renameFolder(s: Both, collectionId: string, folderId: string, name: string): Both {
  return {
    ...s,
    workspace: withCollection(s.workspace, collectionId, (c) => ({
      ...c,
      folders: (c.folders ?? []).map((f) => (f.id === folderId ? { ...f, name } : f)),
    })),
  };
}

/**
 * The folder, its sub-folders and their requests go (with ASKED, only the requests the user was
 * asked about: one an agent saved there meanwhile stays, at the collection's root); tabs opened
 * from the requests that went detach.
 */
export function deleteFolder(s: Both, collectionId: string, folderId: string, asked?: ReadonlySet<string>): Both {
  const collection = s.workspace.collections.find((c) => c.id === collectionId);
  if (!collection) return s;
  const { collection: next, removed } = removeFolder(collection, folderId, asked);
  const gone = new Set(removed);
  return {
    workspace: withCollection(s.workspace, collectionId, () => next),
    tabs: detach(s.tabs, (t) => t.source!.collectionId === collectionId && gone.has(t.source!.requestId)),
  };
}

/** `moveNode`; a refused move changes nothing. Tabs follow requests into another collection. */
export function move(s: Both, from: MoveFrom, to: MoveTo): Both {
  const collections = moveNode(s.workspace.collections, from, to);
  if (!collections) return s;
  let tabs = s.tabs;
  if (from.collectionId !== to.collectionId) {
    const target = collections.find((c) => c.id === to.collectionId);
    const inTarget = new Set(target?.requests.map((r) => r.id));
    tabs = {
      ...tabs,
      tabs: tabs.tabs.map((t) =>
        t.source && t.source.collectionId === from.collectionId && inTarget.has(t.source.requestId)
          ? { ...t, source: { ...t.source, collectionId: to.collectionId } }
          : t,
      ),
    };
  }
  return { workspace: { ...s.workspace, collections }, tabs };
}

export function clearHistory(s: Both): Both {
  return { ...s, workspace: { ...s.workspace, history: [] } };
}
