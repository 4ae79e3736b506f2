import { describe, expect, it } from 'vitest';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Collection, Workspace } from '../model/types';
import { changedIn, heldAfterSave } from './folderSync';

const coll = (id: string, path?: string, error?: string): Collection => ({
  id,
  name: id,
  requests: [newRequest({ id: `${id}-r`, url: 'http://h/' })],
  ...(path ? { path } : {}),
  ...(error ? { error } : {}),
});

describe('heldAfterSave', () => {
  const w: Workspace = { ...defaultWorkspace(), collections: [coll('a', '/a'), coll('b', '/b'), coll('c', '/c', 'unreadable'), coll('d')] };
  it.each([
    ['a clean answer: every readable folder holds its copy', null, new Set<string>(), ['a', 'b']],
    ['a folder the answer left alone (changed, or read again and not chosen) does not', { failed: [], changed: ['/b'] }, new Set<string>(), ['a']],
    ['a folder that failed does not', { failed: [{ id: 'a', name: 'a', path: '/a', error: 'x' }] }, new Set<string>(), ['b']],
    ['a folder reported changed while the save ran does not', null, new Set(['/a']), ['b']],
  ])('%s', (_, answer, reported, want) => {
    expect(heldAfterSave(w, answer, reported).map((c) => c.id)).toEqual(want);
  });
  it('reads only text paths from "changed"', () => {
    expect(changedIn({ changed: ['/a', 3, null] })).toEqual(['/a']);
    expect(changedIn(null)).toEqual([]);
  });
});
