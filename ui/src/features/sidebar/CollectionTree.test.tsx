import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { CollectionTree } from './CollectionTree';
import type { SidebarProps } from './types';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const shop: Collection = {
  id: 'c', name: 'Shop', folders: [{ id: 'f', name: 'Users', parentId: null, auth: { type: 'inherit' }, headers: [] }],
  requests: [newRequest({ id: 'r1', name: 'List users', folderId: 'f' }), newRequest({ id: 'r2', name: 'Health' })],
};

function setup() {
  const calls = { rename: vi.fn(), duplicate: vi.fn(), remove: vi.fn(), open: vi.fn() };
  const data: Record<string, unknown> = {
    collections: [shop], history: [], activeRequestId: null, git: {}, contractDrift: {}, leaks: {},
    onRenameRequest: calls.rename, onDuplicateRequest: calls.duplicate, onDeleteRequest: calls.remove, onOpen: calls.open,
  };
  // Every handler not named above is a no-op.
  const props = new Proxy(data, { get: (d, key: string) => (key in d ? d[key] : () => {}) }) as unknown as SidebarProps;
  const view = render(<CollectionTree {...props} />);
  const row = (name: string) =>
    [...view.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((r) => r.querySelector('.row-name')?.textContent === name)!;
  const menuItems = () => [...document.querySelectorAll<HTMLButtonElement>('.tree-menu .menu-item')].map((b) => b.firstElementChild!.textContent);
  return { ...view, calls, row, menuItems };
}

describe('CollectionTree from the keyboard', () => {
  it.each([
    ['the Menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('%s opens a request row\'s menu with the keyboard in it', (_n, key) => {
    const { row, menuItems } = setup();
    const health = row('Health');
    health.focus();
    fireEvent.keyDown(health, key);
    expect(menuItems()).toEqual(['Open', 'Rename', 'Duplicate', 'Delete']);
    expect(document.activeElement?.textContent).toBe('Open');
    // Escape closes it and the keyboard is back on the row.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(menuItems()).toEqual([]);
    expect(document.activeElement).toBe(health);
  });

  it.each([
    ['Duplicate', 2, 'duplicate'],
    ['Delete', 3, 'remove'],
  ] as const)('reaches %s with the arrows and runs it with Enter', (label, downs, call) => {
    const { row, calls, menuItems } = setup();
    const health = row('Health');
    health.focus();
    fireEvent.keyDown(health, { key: 'ContextMenu' });
    for (let i = 0; i < downs; i++) fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe(label);
    // A button's Enter is its click.
    fireEvent.click(document.activeElement!);
    expect(calls[call]).toHaveBeenCalledWith('c', 'r2');
    expect(menuItems()).toEqual([]);
  });

  it('renames a request from its menu and gives the keyboard back to the row', async () => {
    const { row, calls, container } = setup();
    row('Health').focus();
    fireEvent.keyDown(row('Health'), { key: 'F10', shiftKey: true });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.click(document.activeElement!);
    const field = await vi.waitFor(() => {
      const f = container.querySelector<HTMLInputElement>('input.inline-edit');
      expect(f).toBe(document.activeElement);
      return f!;
    });
    field.value = 'Ping';
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(calls.rename).toHaveBeenCalledWith('c', 'r2', 'Ping');
    await vi.waitFor(() => expect(document.activeElement).toBe(row('Health')));
  });

  it('still opens a request on Enter and a folder\'s menu on the Menu key', () => {
    const { row, calls, menuItems } = setup();
    row('Health').focus();
    fireEvent.keyDown(row('Health'), { key: 'Enter' });
    expect(calls.open).toHaveBeenCalledWith(shop.requests[1], { collectionId: 'c', requestId: 'r2' });
    row('Users').focus();
    fireEvent.keyDown(row('Users'), { key: 'ContextMenu' });
    expect(menuItems()).toEqual(['New request', 'New folder', 'Auth & headers…', 'Rename', 'Delete folder']);
  });
});

describe('CollectionTree with the mouse', () => {
  const pointer = (type: string, el: EventTarget, x: number, y: number) =>
    el.dispatchEvent(Object.assign(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }), { pointerId: 1 }));

  it('opens the row clicked after a drag that ended off the tree, so no click followed it', () => {
    const { row, calls } = setup();
    pointer('pointerdown', row('Health'), 10, 10);
    pointer('pointermove', window, 10, 60);
    pointer('pointerup', window, 10, 60);
    // The next press and release on a row, and its click.
    pointer('pointerdown', row('Health'), 10, 10);
    pointer('pointerup', row('Health'), 10, 10);
    fireEvent.click(row('Health'));
    expect(calls.open).toHaveBeenCalledTimes(1);
  });
});
