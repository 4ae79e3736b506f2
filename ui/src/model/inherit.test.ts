import { describe, expect, it } from 'vitest';
import { effectiveRequest, folderAncestors, inheritedFor } from './inherit';
import { newRequest } from './model';
import type { Collection, Folder } from './types';

const folder = (id: string, parentId: string | null, extra: Partial<Folder> = {}): Folder => ({
  id, name: id.toUpperCase(), parentId, auth: { type: 'inherit' }, headers: [], ...extra,
});

const bearer = { type: 'bearer', token: 't' };

function collection(folders: Folder[], extra: Partial<Collection> = {}): Collection {
  return { id: 'c', name: 'Shop', requests: [], folders, ...extra };
}

describe('folderAncestors', () => {
  it('walks up to the root and returns it first', () => {
    const c = collection([folder('a', null), folder('b', 'a'), folder('c', 'b')]);
    expect(folderAncestors(c, 'c').map((f) => f.id)).toEqual(['a', 'b', 'c']);
  });

  it('ends a looping parent chain at the first repeat', () => {
    const c = collection([folder('a', 'b'), folder('b', 'a')]);
    expect(folderAncestors(c, 'a').map((f) => f.id)).toEqual(['b', 'a']);
  });

  it('stops at an unknown id', () => {
    const c = collection([folder('a', 'gone')]);
    expect(folderAncestors(c, 'a').map((f) => f.id)).toEqual(['a']);
    expect(folderAncestors(c, 'nope')).toEqual([]);
  });
});

describe('inheritedFor auth', () => {
  it.each([
    {
      name: 'the nearest deciding folder wins',
      folders: [folder('a', null, { auth: { type: 'basic' } }), folder('b', 'a', { auth: bearer })],
      at: 'b', auth: bearer, authFrom: 'folder “B”',
    },
    {
      name: 'a folder set to none stops the walk below a collection bearer',
      folders: [folder('a', null, { auth: { type: 'none' } }), folder('b', 'a')],
      at: 'b', collectionAuth: bearer, auth: { type: 'none' }, authFrom: 'folder “A”',
    },
    {
      name: 'the collection decides when no folder does',
      folders: [folder('a', null)], at: 'a', collectionAuth: bearer, auth: bearer, authFrom: 'collection “Shop”',
    },
    {
      name: 'an inheriting collection gives none',
      folders: [], at: null, collectionAuth: { type: 'inherit' }, auth: { type: 'none' }, authFrom: undefined,
    },
  ])('$name', ({ folders, at, collectionAuth, auth, authFrom }) => {
    const r = inheritedFor(collection(folders, collectionAuth ? { auth: collectionAuth } : {}), at);
    expect(r.auth).toEqual(auth);
    expect(r.authFrom).toBe(authFrom);
  });
});

describe('inheritedFor headers', () => {
  it('lets a deeper level replace a name whatever its case, and keeps same-level duplicates', () => {
    const c = collection([folder('f', null, { headers: [{ key: 'x-env', value: 'b' }] })], {
      headers: [
        { key: 'X-Env', value: 'a' },
        { key: 'Accept', value: 'json' },
        { key: 'Accept', value: 'xml' },
        { key: 'Off', value: 'o', enabled: false },
        { key: '', value: 'nokey' },
      ],
    });
    expect(inheritedFor(c, 'f').headers).toEqual([
      { key: 'Accept', value: 'json', from: 'collection “Shop”' },
      { key: 'Accept', value: 'xml', from: 'collection “Shop”' },
      { key: 'x-env', value: 'b', from: 'folder “F”' },
    ]);
  });

  it('gives nothing without a collection', () => {
    expect(inheritedFor(null, 'f')).toEqual({ auth: { type: 'none' }, headers: [] });
  });
});

describe('effectiveRequest', () => {
  const c = collection([folder('f', null, { headers: [{ key: 'X-Env', value: 'folder' }] })], { auth: bearer });

  it('applies inherited auth and headers; a disabled own header does not stop the inherited one', () => {
    const r = newRequest({ folderId: 'f', headers: [{ key: 'X-ENV', value: 'mine', enabled: false }, { key: 'A', value: '1' }] });
    const e = effectiveRequest(c, r);
    expect(e.auth).toEqual(bearer);
    expect(e.headers).toEqual([
      { key: 'X-Env', value: 'folder', enabled: true },
      { key: 'X-ENV', value: 'mine', enabled: false },
      { key: 'A', value: '1' },
    ]);
  });

  it('lets an enabled own header replace the inherited one and keeps the own auth', () => {
    const r = newRequest({ folderId: 'f', auth: { type: 'basic' }, headers: [{ key: 'x-env', value: 'mine' }] });
    expect(effectiveRequest(c, r)).toMatchObject({ auth: { type: 'basic' }, headers: [{ key: 'x-env', value: 'mine' }] });
  });

  it('reads a stored request without a header list as one without headers', () => {
    const r = { ...newRequest({ folderId: 'f' }), headers: undefined } as unknown as ReturnType<typeof newRequest>;
    expect(effectiveRequest(c, r).headers).toEqual([{ key: 'X-Env', value: 'folder', enabled: true }]);
  });

  it('returns a request with its own auth and no collection unchanged, and turns inherit into none', () => {
    const own = newRequest({ auth: { type: 'basic' } });
    expect(effectiveRequest(null, own)).toBe(own);
    expect(effectiveRequest(null, newRequest()).auth).toEqual({ type: 'none' });
  });
});
