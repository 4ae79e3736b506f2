// The collection actions that go through the core and native dialogs: open a folder, save a
// collection to a folder, export .http, take in an import result. A failure is shown in a
// native message and leaves the workspace unchanged.
import { api, ask, chooseFolder, chooseSavePath, errorText, showMessage } from '../ipc';
import type { ImportResult } from '../ipc/commands';
import { effectiveRequest } from '../model/inherit';
import { fileNameBase, newCollection, newId } from '../model/model';
import { treeOrder } from '../model/tree';
import type { Collection, Environment, Workspace } from '../model/types';
import type { CollectionGuard } from '../model/leaks';
import { offerStale } from './reconcile';
import type { RootStore } from './rootState';

const failed = (title: string, e: unknown) => showMessage(errorText(e), { title, kind: 'error' }).catch(() => {});

/** The last path component of a folder, or "Collection" when there is none. */
export function folderName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : 'Collection';
}

/** The proposed file name of an export: runs of other characters than letters, digits, _ . - become "-". */
export function exportFileName(name: string): string {
  return `${fileNameBase(name, 'collection')}.http`;
}

export async function openFolder(store: RootStore): Promise<void> {
  const path = await chooseFolder('Open a collection folder').catch(() => null);
  const w = store.peek().workspace;
  if (!path || !w || w.collections.some((c) => c.path === path)) return;
  try {
    let collection: Collection;
    let stale: Collection['staleEdits'];
    if (await api.collectionFolderExists(path)) {
      // Edits kept for it before it was removed come back as at a start: laid over where the
      // folder still holds what they were made on, else opened beside it in unsaved tabs.
      const { staleEdits, ...loaded } = await api.collectionFolderLoad(path, true);
      collection = { ...loaded, id: loaded.id || newId(), path };
      stale = staleEdits;
    } else {
      const question = `${path} is not a Molvek collection yet. Create a new collection there?`;
      if (!(await ask(question, { kind: 'info' }))) return;
      collection = { ...newCollection(folderName(path)), path };
      await api.collectionFolderSave(collection, path);
    }
    store.actions.updateBoth((s) =>
      s.workspace.collections.some((c) => c.path === path)
        ? { workspace: s.workspace, tabs: s.tabs }
        : {
            workspace: { ...s.workspace, collections: [...s.workspace.collections, collection] },
            tabs: stale ? offerStale(s.tabs, collection, stale.requests) : s.tabs,
          },
    );
  } catch (e) {
    await failed('Could not open folder', e);
  }
}

type Guard = CollectionGuard;

export async function saveToFolder(store: RootStore, guard: Guard, collectionId: string): Promise<void> {
  const collection = await guard.guardCollection(collectionId, { kind: 'git' }, {
    title: 'Before saving for git',
    when: 'in the request files you commit',
    continueLabel: 'Save anyway',
    fixLabel: 'Move to secrets and save',
  });
  if (!collection) return;
  const path = await chooseFolder(`Folder for “${collection.name}”`).catch(() => null);
  if (!path) return;
  try {
    await api.collectionFolderSave({ ...collection, path }, path);
    store.actions.updateWorkspace((w) => ({
      ...w,
      collections: w.collections.map((c) => (c.id === collectionId ? { ...c, path } : c)),
    }));
  } catch (e) {
    await failed('Could not save collection', e);
  }
}

export async function exportHttp(guard: Guard, collectionId: string): Promise<void> {
  const collection = await guard.guardCollection(collectionId, { kind: 'export' }, {
    title: 'Before you export',
    when: 'in the .http file',
    continueLabel: 'Export anyway',
    fixLabel: 'Move to secrets and export',
  });
  if (!collection) return;
  const path = await chooseSavePath('Export as .http file', exportFileName(collection.name), [
    { name: 'HTTP file', extensions: ['http', 'rest'] },
  ]).catch(() => null);
  if (!path) return;
  try {
    const requests = treeOrder(collection).map((r) => effectiveRequest(collection, r));
    const text = await api.exportHttp(requests, []);
    await api.writeTextFile(path, text);
  } catch (e) {
    await failed('Could not export', e);
  }
}

/**
 * An import result into the workspace. Into a folder: the collection keeps its own variables
 * and gets the environments' after them, then is read back from the folder. Without one: the
 * environments whose names are free are added, and the first one really added becomes active
 * when none is. A failure is thrown back to the import panel.
 */
export async function takeImport(store: RootStore, result: ImportResult, folder: string | null): Promise<void> {
  let collection: Collection = { ...result.collection, id: result.collection.id || newId() };
  const environments = result.environments ?? [];
  if (folder) {
    const variables = [...(collection.variables ?? []), ...environments.flatMap((e) => e.variables ?? [])];
    await api.collectionFolderSave({ ...collection, variables, path: folder }, folder);
    const loaded = await api.collectionFolderLoad(folder);
    collection = { ...loaded, id: collection.id, path: folder };
  }
  store.actions.updateWorkspace((w) => addImported(w, collection, folder ? [] : environments));
}

/** Pure part of the import: the collection appended, free-named environments added, the first of them active. */
export function addImported(w: Workspace, collection: Collection, environments: Environment[]): Workspace {
  const taken = new Set(w.environments.map((e) => e.name));
  const ids = new Set(w.environments.map((e) => e.id));
  const added: Environment[] = [];
  for (const e of environments) {
    if (taken.has(e.name)) continue;
    taken.add(e.name);
    const id = e.id && !ids.has(e.id) ? e.id : newId();
    ids.add(id);
    added.push({ ...e, id });
  }
  // The imported requests are written against these variables: they take effect at once.
  const active = added.length > 0 ? added[0].id : w.activeEnvironmentId;
  return {
    ...w,
    collections: [...w.collections, collection],
    environments: [...w.environments, ...added],
    activeEnvironmentId: active,
  };
}

/** The import preview's warning when several environments would be merged into one folder. */
export function mergeWarning(environments: Environment[]): string | null {
  return environments.length >= 2
    ? `The ${environments.length} environments' variables are merged into the collection's variables; a later one wins for the same name.`
    : null;
}
