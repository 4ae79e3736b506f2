import { describe, expect, it } from 'vitest';
import { newRequest } from './model';
import { moveNode, removeFolder, treeOrder, folderSubtree } from './tree';
import type { Collection, Folder } from './types';

const folder = (id: string, parentId: string | null = null): Folder => ({ id, name: id, parentId, auth: { type: 'inherit' }, headers: [] });
const req = (id: string, folderId: string | null = null) => newRequest({ id, name: id, folderId });
const ids = (xs: { id: string }[]) => xs.map((x) => x.id);

function shop(): Collection {
  return {
    id: 'c1', name: 'Shop',
    folders: [folder('F'), folder('G', 'F'), folder('H')],
    requests: [req('R'), req('Q', 'F'), req('S', 'G'), req('T', 'H'), req('U', 'gone')],
  };
}

describe('treeOrder', () => {
  it('lists sub-folders first, the root requests after them and unreachable ones last', () => {
    expect(ids(treeOrder(shop()))).toEqual(['S', 'Q', 'T', 'R', 'U']);
  });

  it('puts a folder request before a root request', () => {
    const c: Collection = { id: 'c', name: 'c', folders: [folder('F')], requests: [req('R'), req('Q', 'F')] };
    expect(ids(treeOrder(c))).toEqual(['Q', 'R']);
  });

  it('survives a parent loop', () => {
    const c: Collection = { id: 'c', name: 'c', folders: [folder('A', 'B'), folder('B', 'A')], requests: [req('X', 'A')] };
    expect(ids(treeOrder(c))).toEqual(['X']);
  });
});

describe('folderSubtree / removeFolder', () => {
  it('removes the folder, the folders below it and their requests', () => {
    expect(folderSubtree(shop(), 'F')).toEqual(['F', 'G']);
    const { collection, removed } = removeFolder(shop(), 'F');
    expect(removed).toEqual(['Q', 'S']);
    expect(ids(collection.folders!)).toEqual(['H']);
    expect(ids(collection.requests)).toEqual(['R', 'T', 'U']);
  });

  it('with the requests the user was asked about, removes those alone: one that came meanwhile stays at the root', () => {
    const { collection, removed, kept } = removeFolder(shop(), 'F', new Set(['Q']));
    expect([removed, kept]).toEqual([['Q'], ['S']]);
    expect(ids(collection.folders!)).toEqual(['H']);
    expect(collection.requests.map((r) => [r.id, r.folderId ?? null])).toEqual([['R', null], ['S', null], ['T', 'H'], ['U', 'gone']]);
  });
});

describe('moveNode', () => {
  const other = (): Collection => ({ id: 'c2', name: 'Other', folders: [folder('X')], requests: [req('Y')] });

  it.each([
    ['a missing collection', { kind: 'request', id: 'R', collectionId: 'nope' }, { collectionId: 'c1', parentId: null }],
    ['a reference to the dragged item', { kind: 'request', id: 'R', collectionId: 'c1' }, { collectionId: 'c1', parentId: null, ref: { id: 'R' } }],
    ['an item that does not exist', { kind: 'folder', id: 'Z', collectionId: 'c1' }, { collectionId: 'c1', parentId: null }],
    ['a folder into its own subtree', { kind: 'folder', id: 'F', collectionId: 'c1' }, { collectionId: 'c1', parentId: 'G' }],
  ] as const)('changes nothing for %s', (_name, from, to) => {
    expect(moveNode([shop(), other()], { ...from }, { ...to })).toBeNull();
  });

  it('moves a request into a folder near a reference', () => {
    const out = moveNode([shop()], { kind: 'request', id: 'R', collectionId: 'c1' }, { collectionId: 'c1', parentId: 'H', ref: { id: 'T', after: true } })!;
    expect(ids(out[0].requests)).toEqual(['Q', 'S', 'T', 'R', 'U']);
    expect(out[0].requests.find((r) => r.id === 'R')!.folderId).toBe('H');
  });

  it('moves a request to another collection, at the end when the reference is unknown', () => {
    const out = moveNode([shop(), other()], { kind: 'request', id: 'Q', collectionId: 'c1' }, { collectionId: 'c2', parentId: 'X', ref: { id: 'nope' } })!;
    expect(ids(out[0].requests)).toEqual(['R', 'S', 'T', 'U']);
    expect(ids(out[1].requests)).toEqual(['Y', 'Q']);
  });

  it('moves a folder within its collection before a reference', () => {
    const out = moveNode([shop()], { kind: 'folder', id: 'H', collectionId: 'c1' }, { collectionId: 'c1', parentId: 'F', ref: { id: 'F' } })!;
    expect(ids(out[0].folders!)).toEqual(['H', 'F', 'G']);
    expect(out[0].folders![0].parentId).toBe('F');
  });

  it('moves a folder with its subtree and requests to another collection', () => {
    const out = moveNode([shop(), other()], { kind: 'folder', id: 'F', collectionId: 'c1' }, { collectionId: 'c2', parentId: null, ref: { id: 'X' } })!;
    expect(ids(out[0].folders!)).toEqual(['H']);
    expect(ids(out[0].requests)).toEqual(['R', 'T', 'U']);
    expect(ids(out[1].folders!)).toEqual(['F', 'G', 'X']);
    expect(out[1].requests.map((r) => [r.id, r.folderId])).toEqual([['Y', null], ['Q', 'F'], ['S', 'G']]);
  });

  it('never changes its input', () => {
    const before = [shop(), other()];
    const copy = structuredClone(before);
    moveNode(before, { kind: 'folder', id: 'F', collectionId: 'c1' }, { collectionId: 'c2', parentId: null });
    expect(before).toEqual(copy);
  });
});
