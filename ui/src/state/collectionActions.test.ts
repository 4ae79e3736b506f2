import { describe, expect, it } from 'vitest';
import { defaultWorkspace, newRequest } from '../model/model';
import { newTab } from '../model/tab';
import type { Collection, Folder } from '../model/types';
import * as tree from './collectionActions';
import { addImported, exportFileName, folderName } from './collectionFlows';

const folder = (id: string, parentId: string | null = null): Folder => ({ id, name: id, parentId, auth: { type: 'inherit' }, headers: [] });

function setup() {
  const users = newRequest({ id: 'U', name: 'Users' });
  const unnamed = newRequest({ id: 'X', url: 'https://h/x' });
  const inSub = newRequest({ id: 'S', name: 'S', folderId: 'G' });
  const inF = newRequest({ id: 'Q', name: 'Q', folderId: 'F' });
  const c: Collection = { id: 'c', name: 'C', folders: [folder('F'), folder('G', 'F')], requests: [users, unnamed, inF, inSub] };
  const d: Collection = { id: 'd', name: 'D', requests: [] };
  const tabs = [users, inSub, inF].map((r) => newTab(structuredClone(r), { collectionId: 'c', requestId: r.id }));
  return { workspace: { ...defaultWorkspace(), collections: [c, d] }, tabs: { tabs, activeId: tabs[0].id } };
}

describe('collection actions', () => {
  it.each([
    ['U', ['Users', 'Users copy', 'X', 'Q', 'S']],
    ['X', ['Users', 'X', 'h/x copy', 'Q', 'S']],
  ])('duplicating %s puts the copy right after it', (id, names) => {
    const out = tree.duplicateRequest(setup(), 'c', id);
    expect(out.workspace.collections[0].requests.map((r) => r.name || r.id)).toEqual(names);
  });

  it('deleting a folder removes its subfolder and both folders requests and detaches their tabs', () => {
    const out = tree.deleteFolder(setup(), 'c', 'F');
    expect(out.workspace.collections[0].requests.map((r) => r.id)).toEqual(['U', 'X']);
    expect(out.workspace.collections[0].folders).toEqual([]);
    expect(out.tabs.tabs.map((t) => [t.source?.requestId ?? null, t.dirty])).toEqual([['U', false], [null, true], [null, true]]);
  });

  it.each([
    ['the first', 'U', ['U', 'X', 'Q', 'S']],
    ['one in a folder', 'Q', ['U', 'X', 'Q', 'S']],
    ['the last', 'S', ['U', 'X', 'Q', 'S']],
  ])('undoing the delete of %s puts it back where it was and gives its tab its source again', (_n, id, order) => {
    const before = setup();
    const deleted = tree.deletedRequest(before, 'c', id)!;
    const gone = tree.deleteRequest(before, 'c', id);
    expect(gone.workspace.collections[0].requests.map((r) => r.id)).not.toContain(id);
    const back = tree.restoreRequest(gone, deleted);
    expect(back.workspace.collections[0].requests.map((r) => r.id)).toEqual(order);
    expect(back.tabs.tabs.map((t) => [t.source?.requestId ?? null, t.dirty])).toEqual(before.tabs.tabs.map((t) => [t.source!.requestId, false]));
    // A second undo, or one after the collection went, changes nothing.
    expect(tree.restoreRequest(back, deleted)).toBe(back);
    const noCollection = tree.deleteCollection(gone, 'c');
    expect(tree.restoreRequest(noCollection, deleted)).toBe(noCollection);
  });

  it('renaming a request renames it in its tabs without touching dirty', () => {
    const out = tree.renameRequest(setup(), 'c', 'U', 'People');
    expect([out.tabs.tabs[0].request.name, out.tabs.tabs[0].dirty]).toEqual(['People', false]);
  });

  it('a new request opens focused and clean in its folder', () => {
    const out = tree.addRequest(setup(), 'c', 'F');
    const made = out.workspace.collections[0].requests.at(-1)!;
    const tab = out.tabs.tabs.at(-1)!;
    expect([made.name, made.folderId, tab.dirty, tab.source?.requestId, out.tabs.activeId]).toEqual(['New request', 'F', false, made.id, tab.id]);
  });

  it('a move into another collection moves the tabs source with the requests', () => {
    const out = tree.move(setup(), { kind: 'folder', collectionId: 'c', id: 'F' }, { collectionId: 'd', parentId: null });
    expect(out.workspace.collections[1].requests.map((r) => r.id)).toEqual(['Q', 'S']);
    expect(out.tabs.tabs.map((t) => t.source?.collectionId)).toEqual(['c', 'd', 'd']);
  });

  it('a move into the folder own subtree changes nothing', () => {
    const s = setup();
    expect(tree.move(s, { kind: 'folder', collectionId: 'c', id: 'F' }, { collectionId: 'c', parentId: 'G' })).toBe(s);
  });

  it('deleting a collection detaches every tab of it', () => {
    const out = tree.deleteCollection(setup(), 'c');
    expect(out.tabs.tabs.every((t) => t.source === null && t.dirty)).toBe(true);
  });
});

describe('import and export helpers', () => {
  const env = (id: string, name: string) => ({ id, name, variables: [{ key: name, value: '1' }] });
  it.each([
    ['the first free one becomes active', [], [env('a', 'Dev'), env('b', 'Prod')], 'a', 2],
    ['a taken name is skipped; the first really added one becomes active', [env('x', 'Dev')], [env('a', 'Dev'), env('b', 'Prod')], 'b', 2],
    ['all taken: nothing becomes active', [env('x', 'Dev')], [env('a', 'Dev')], null, 1],
    ['the imported one replaces an active one: its variables take effect', [env('x', 'Stage')], [env('a', 'Pets')], 'a', 2],
  ])('%s', (_, existing, imported, active, count) => {
    const w = { ...defaultWorkspace(), environments: existing, activeEnvironmentId: existing.length > 0 && imported.every((e) => e.name !== existing[0].name) ? existing[0].id : null };
    const out = addImported(w, { id: 'c', name: 'C', requests: [] }, imported);
    expect([out.activeEnvironmentId, out.environments.length, out.collections.length]).toEqual([active, count, 1]);
  });

  it.each([
    ['My API v2 (beta)', 'My-API-v2-beta.http'],
    ['Zürich_ok.v1', 'Zürich_ok.v1.http'],
    ['Shop - staging', 'Shop-staging.http'],
    ['(((', 'collection.http'],
  ])('export file name of %s', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  it.each([['/home/u/repo/', 'repo'], ['/', 'Collection']])('folder name of %s', (p, name) => {
    expect(folderName(p)).toBe(name);
  });
});
