import { describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { Collection, Folder } from '../../model/types';
import { treeMove, typeAhead } from './treeNav';
import { treeRows, type Collapsed } from './treeRows';

const folder = (id: string, name: string, parentId: string | null = null): Folder => ({ id, name, parentId, auth: { type: 'inherit' }, headers: [] });
const shop = (): Collection => ({
  id: 'c1',
  name: 'Shop',
  folders: [folder('F', 'Orders')],
  requests: [newRequest({ id: 'a', name: 'Create order', folderId: 'F' }), newRequest({ id: 'b', name: 'List carts' }), newRequest({ id: 'c', name: 'Login' })],
});
const pets = (): Collection => ({ id: 'c2', name: 'Pets', folders: [], requests: [newRequest({ id: 'p', name: 'Get pet' })] });

// Rows when all is open: 0 Shop, 1 Orders, 2 Create order, 3 List carts, 4 Login, 5 Pets, 6 Get pet.
const rows = (collapsed: Collapsed = {}) => treeRows([shop(), pets()], collapsed, null);

describe('treeMove', () => {
  it.each([
    ['Down to the next row', 0, 'ArrowDown', {}, { kind: 'focus', index: 1 }],
    ['Down stays on the last row', 6, 'ArrowDown', {}, { kind: 'focus', index: 6 }],
    ['Up to the row above', 3, 'ArrowUp', {}, { kind: 'focus', index: 2 }],
    ['Home to the first row', 4, 'Home', {}, { kind: 'focus', index: 0 }],
    ['End to the last row', 1, 'End', {}, { kind: 'focus', index: 6 }],
    ['Right on an open folder to its first child', 1, 'ArrowRight', {}, { kind: 'focus', index: 2 }],
    ['Right on a closed folder opens it', 1, 'ArrowRight', { F: true }, { kind: 'toggle', id: 'F' }],
    ['Right on a request does nothing', 2, 'ArrowRight', {}, null],
    ['Left on an open collection closes it', 0, 'ArrowLeft', {}, { kind: 'toggle', id: 'c1' }],
    ['Left on a request to its folder', 2, 'ArrowLeft', {}, { kind: 'focus', index: 1 }],
    ['Left on a closed folder to its collection', 1, 'ArrowLeft', { F: true }, { kind: 'focus', index: 0 }],
    ['Enter on a request opens it', 3, 'Enter', {}, { kind: 'activate', index: 3 }],
    ['Enter on a collection opens or closes it', 5, 'Enter', {}, { kind: 'toggle', id: 'c2' }],
    ['another key does nothing', 3, 'x', {}, null],
  ])('%s', (_name, at, key, collapsed, move) => {
    expect(treeMove(rows(collapsed as Collapsed), collapsed as Collapsed, at, key)).toEqual(move);
  });
});

describe('typeAhead', () => {
  it.each([
    ['the next row by its first letters, any case', 0, 'l', 3],
    ['the same letter again walks on', 3, 'l', 4],
    ['a longer prefix stays where it matches', 3, 'li', 3],
    ['wraps past the end', 6, 's', 0],
    ['no match stays', 2, 'zz', 2],
  ])('%s', (_name, at, typed, index) => {
    expect(typeAhead(rows(), at, typed)).toBe(index);
  });
});
