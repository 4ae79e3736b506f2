import { describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { Collection, Folder } from '../../model/types';
import { dragStarted, dropTarget, exampleDots, folderFlagHint, gitStatusText, treeRows, type RowUnder } from './treeRows';

const folder = (id: string, parentId: string | null = null): Folder => ({ id, name: id, parentId, auth: { type: 'inherit' }, headers: [] });
const req = (id: string, folderId: string | null = null) => newRequest({ id, name: id, folderId });

const shop = (): Collection => ({
  id: 'c1',
  name: 'Shop',
  folders: [folder('F'), folder('G', 'F'), folder('H', 'gone'), folder('L1', 'L2'), folder('L2', 'L1')],
  requests: [req('R'), req('Q', 'F'), req('S', 'G'), req('U', 'missing'), req('V', 'L1')],
});
const label = (rows: ReturnType<typeof treeRows>) =>
  rows.map((r) =>
    r.kind === 'collection' ? r.collection.id : r.kind === 'folder' ? `${r.folder.id}@${r.depth}` : r.kind === 'request' ? `${r.request.id}@${r.depth}` : `new@${r.depth}`,
  );

describe('treeRows', () => {
  it.each([
    ['all expanded: folders first, orphans and loops at the root', {}, null, ['c1', 'F@1', 'G@2', 'S@3', 'Q@2', 'H@1', 'L1@1', 'L2@2', 'V@2', 'R@1', 'U@1']],
    ['a collapsed folder hides its level', { F: true }, null, ['c1', 'F@1', 'H@1', 'L1@1', 'L2@2', 'V@2', 'R@1', 'U@1']],
    ['a collapsed collection shows its row only', { c1: true }, null, ['c1']],
    ['the pending field is the first row of its level', { L1: true }, { collectionId: 'c1', parentId: 'F' }, ['c1', 'F@1', 'new@2', 'G@2', 'S@3', 'Q@2', 'H@1', 'L1@1', 'R@1', 'U@1']],
  ])('%s', (_, collapsed, pending, expected) => {
    expect(label(treeRows([shop()], collapsed, pending))).toEqual(expected);
  });
});

describe('dropTarget', () => {
  const c = shop();
  const F = c.folders![0];
  const G = c.folders![1];
  const R = c.requests[0];
  const Q = c.requests[1];
  const onFolder = (f: Folder, collapsed: boolean): RowUnder => ({ kind: 'folder', collectionId: 'c1', folder: f, collection: c, collapsed });
  const onRequest = (r: typeof R): RowUnder => ({ kind: 'request', collectionId: 'c1', request: r, collection: c });
  const folderH = { kind: 'folder' as const, collectionId: 'c1', id: 'H' };
  const folderF = { kind: 'folder' as const, collectionId: 'c1', id: 'F' };
  const requestR = { kind: 'request' as const, collectionId: 'c1', id: 'R' };
  it.each([
    ['collection row: into its root', folderH, { kind: 'collection', collectionId: 'c1' } as RowUnder, 0.5, { mode: 'into', target: { collectionId: 'c1', parentId: null } }],
    ['folder upper quarter: before', folderH, onFolder(G, false), 0.1, { mode: 'before', target: { collectionId: 'c1', parentId: 'F', ref: { id: 'G', after: false } } }],
    ['expanded folder lower quarter: into', folderH, onFolder(F, false), 0.9, { mode: 'into', target: { collectionId: 'c1', parentId: 'F' } }],
    ['collapsed folder lower quarter: after', folderH, onFolder(F, true), 0.9, { mode: 'after', target: { collectionId: 'c1', parentId: null, ref: { id: 'F', after: true } } }],
    ['folder middle: into', folderH, onFolder(F, true), 0.5, { mode: 'into', target: { collectionId: 'c1', parentId: 'F' } }],
    ['folder onto itself: none', folderF, onFolder(F, false), 0.5, null],
    ['folder onto its own subfolder: none', folderF, onFolder(G, false), 0.1, null],
    ['request onto a folder: into', requestR, onFolder(G, false), 0.1, { mode: 'into', target: { collectionId: 'c1', parentId: 'G' } }],
    ['request upper half of a request: before, in its folder', requestR, onRequest(Q), 0.49, { mode: 'before', target: { collectionId: 'c1', parentId: 'F', ref: { id: 'Q', after: false } } }],
    ['request lower half: after', requestR, onRequest(Q), 0.5, { mode: 'after', target: { collectionId: 'c1', parentId: 'F', ref: { id: 'Q', after: true } } }],
    ['request onto itself: none', requestR, onRequest(R), 0.2, null],
    ['folder onto a request: none', folderH, onRequest(Q), 0.2, null],
    ['no row: none', folderH, null, 0.2, null],
  ])('%s', (_, dragged, row, r, expected) => {
    expect(dropTarget(dragged, row, r)).toEqual(expected);
  });

  it('starts a drag at 5 px of straight-line movement, not before', () => {
    expect([dragStarted(3, 3), dragStarted(3, 4), dragStarted(0, 4.9)]).toEqual([false, true, false]);
  });
});

describe('row texts', () => {
  it.each([
    [{ branch: 'main', changed: 0, ahead: 0, behind: 0 }, 'Git branch main · no uncommitted changes'],
    [{ branch: 'dev', changed: 1, ahead: 1, behind: 0 }, 'Git branch dev · 1 changed file not committed · 1 commit to push'],
    [{ branch: 'x', changed: 3, ahead: 0, behind: 2 }, 'Git branch x · 3 changed files not committed · 2 commits to pull'],
  ])('gitStatusText %j', (status, text) => {
    expect(gitStatusText(status)).toBe(text);
  });

  it('folder flag joins auth and header counts, skipping disabled and keyless rows', () => {
    const f: Folder = { ...folder('F'), auth: { type: 'bearer', token: 't' }, headers: [{ key: 'A', value: '1' }, { key: 'B', value: '2', enabled: false }, { key: '', value: '3' }] };
    expect(folderFlagHint(f)).toBe('Sets auth for requests inside · Adds 1 header');
    expect(folderFlagHint(folder('G'))).toBeNull();
  });

  it('example dots: the first four coloured by status, every status in the hint', () => {
    const r = newRequest({ examples: [200, 302, 404, 500, 201].map((status, i) => ({ id: `${i}`, name: '', status })) });
    expect(exampleDots(r)).toEqual({ dots: ['ok', 'redirect', 'warn', 'fail'], hint: '5 examples: 200, 302, 404, 500, 201' });
  });
});
