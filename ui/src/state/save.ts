// Saving a tab's request into its collection, and Save as into a chosen one.
import { newCollection, newId } from '../model/model';
import type { Tab, TabPatch, TabSource } from '../model/tab';
import type { HttpRequest, Workspace } from '../model/types';
import { deepCopy } from './tabs';

export type SaveTarget = { id: string } | { newName: string };

export type SaveOutcome =
  | { kind: 'saved'; workspace: Workspace; patch: TabPatch }
  /** No source, or the stored request is gone: the save dialog asks where to. */
  | { kind: 'dialog' };

/**
 * Replaces the stored request by a copy of the tab's, keeping the stored `folderId` so that a
 * move made in the sidebar is never undone by saving an older copy.
 */
export function saveTab(workspace: Workspace, tab: Tab): SaveOutcome {
  const source = tab.source;
  if (!source) return { kind: 'dialog' };
  const collection = workspace.collections.find((c) => c.id === source.collectionId);
  const stored = collection?.requests.find((r) => r.id === source.requestId);
  // The stored request went away (another agent replaced the collection, say): the edits
  // must land somewhere, so the dialog asks where.
  if (!collection || !stored) return { kind: 'dialog' };
  const copy: HttpRequest = { ...deepCopy(tab.request), folderId: stored.folderId ?? null };
  const collections = workspace.collections.map((c) =>
    c === collection ? { ...c, requests: c.requests.map((r) => (r === stored ? copy : r)) } : c,
  );
  return { kind: 'saved', workspace: { ...workspace, collections }, patch: { dirty: false, diskChanged: false } };
}

/**
 * A copy with a new id, the given name and folder goes into the target collection (made
 * first for a new one); the tab then shows that copy, stored and clean. A target id that
 * names no collection any more saves into a new collection of that name's default.
 */
export function saveAs(
  workspace: Workspace,
  tab: Tab,
  name: string,
  target: SaveTarget,
  folderId: string | null,
): { workspace: Workspace; patch: TabPatch } {
  const copy: HttpRequest = { ...deepCopy(tab.request), id: newId(), name, folderId };
  let collections = workspace.collections;
  let collectionId: string;
  if ('newName' in target || !collections.some((c) => c.id === target.id)) {
    const made = newCollection('newName' in target ? target.newName : 'My collection');
    collections = [...collections, made];
    collectionId = made.id;
    copy.folderId = null;
  } else {
    collectionId = target.id;
  }
  collections = collections.map((c) => (c.id === collectionId ? { ...c, requests: [...c.requests, copy] } : c));
  const source: TabSource = { collectionId, requestId: copy.id };
  return { workspace: { ...workspace, collections }, patch: { request: deepCopy(copy), source, dirty: false, diskChanged: false } };
}
