import { describe, expect, it } from 'vitest';
import { defaultWorkspace, newCollection, newRequest } from '../model/model';
import { newTab } from '../model/tab';
import type { Workspace } from '../model/types';
import { saveAs, saveTab } from './save';

function workspace(): Workspace {
  const c = newCollection('Shop');
  c.id = 'c';
  c.folders = [{ id: 'f', name: 'F', parentId: null, auth: { type: 'inherit' }, headers: [] }];
  c.requests = [newRequest({ id: 'r', name: 'Stored', url: 'old', folderId: 'f' })];
  return { ...defaultWorkspace(), collections: [c] };
}

describe('Save', () => {
  it('replaces the stored request and keeps its folder', () => {
    const tab = { ...newTab(newRequest({ id: 'r', name: 'Stored', url: 'new', folderId: null }), { collectionId: 'c', requestId: 'r' }), dirty: true, diskChanged: true };
    const out = saveTab(workspace(), tab);
    expect(out.kind).toBe('saved');
    if (out.kind !== 'saved') return;
    expect(out.workspace.collections[0].requests).toEqual([{ ...tab.request, folderId: 'f' }]);
    expect(out.patch).toEqual({ dirty: false, diskChanged: false });
  });

  it.each([
    ['without a source', null],
    ['whose stored request is gone', { collectionId: 'c', requestId: 'gone' }],
    ['whose collection is gone', { collectionId: 'gone', requestId: 'r' }],
  ])('asks where to for a tab %s', (_n, source) => {
    expect(saveTab(workspace(), { ...newTab(newRequest(), source), dirty: true })).toEqual({ kind: 'dialog' });
  });
});

describe('Save as', () => {
  const tab = { ...newTab(newRequest({ id: 'r', url: 'u' }), { collectionId: 'c', requestId: 'r' }), dirty: true };

  it('puts a copy with a new id into the chosen folder; the stored request stays', () => {
    const out = saveAs(workspace(), tab, 'Copy', { id: 'c' }, 'f');
    const requests = out.workspace.collections[0].requests;
    expect(requests.map((r) => [r.name, r.folderId])).toEqual([['Stored', 'f'], ['Copy', 'f']]);
    expect(requests[1].id).not.toBe('r');
    expect(out.patch).toMatchObject({ source: { collectionId: 'c', requestId: requests[1].id }, dirty: false, request: { name: 'Copy' } });
  });

  it('makes a new collection each time, also with the same name', () => {
    let w = workspace();
    for (let i = 0; i < 2; i++) w = saveAs(w, tab, 'N', { newName: 'Mine' }, null).workspace;
    expect(w.collections.map((c) => c.name)).toEqual(['Shop', 'Mine', 'Mine']);
    expect(new Set(w.collections.map((c) => c.id)).size).toBe(3);
  });

  it('saves into a new collection when the chosen one went away meanwhile', () => {
    const out = saveAs(workspace(), tab, 'N', { id: 'vanished' }, 'f');
    expect(out.workspace.collections).toHaveLength(2);
    expect(out.workspace.collections[1].requests).toMatchObject([{ name: 'N', folderId: null }]);
  });
});
