import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { newCollection } from '../../model/model';
import type { Collection } from '../../model/types';
import { SaveDialog } from './SaveDialog';

afterEach(() => cleanup());

const folder = (id: string, parentId: string | null, name = id) => ({ id, name, parentId, auth: { type: 'inherit' }, headers: [] });
const shop: Collection = {
  ...newCollection('Shop'),
  id: 'shop',
  folders: [folder('b', 'a', 'B'), folder('a', null, 'A'), folder('c', null, 'C'), folder('x', 'y'), folder('y', 'x'), folder('o', 'gone'), folder('a', null, 'A again')],
};
const empty: Collection = { ...newCollection('Empty'), id: 'empty' };

function setup(collections: Collection[], defaultName = 'Orders') {
  const onSave = vi.fn();
  const view = render(<SaveDialog collections={collections} defaultName={defaultName} onSave={onSave} onClose={() => {}} />);
  const field = (label: string) =>
    [...view.container.querySelectorAll('label')].find((l) => l.firstElementChild!.textContent === label)?.querySelector<HTMLInputElement & HTMLSelectElement>('input, select') ?? null;
  const saveButton = () => [...view.container.querySelectorAll<HTMLButtonElement>('.modal-footer button')].find((b) => b.textContent === 'Save')!;
  const set = (el: HTMLInputElement | HTMLSelectElement, value: string) => {
    el.value = value;
    fireEvent.input(el);
    fireEvent.change(el);
  };
  return { ...view, onSave, field, saveButton, set };
}

describe('SaveDialog', () => {
  it('with no collections opens on a new one named "My collection", without a folder field', () => {
    const { field, saveButton, onSave } = setup([]);
    expect(field('Collection')!.value).toBe('__new__');
    expect(field('New collection')!.value).toBe('My collection');
    expect(field('Folder')).toBeNull();
    fireEvent.click(saveButton());
    expect(onSave.mock.calls).toEqual([['Orders', { newName: 'My collection' }, null]]);
  });

  it('offers the folders that reach the root in tree order, indented, each once', () => {
    const { field } = setup([shop]);
    const options = [...field('Folder')!.querySelectorAll('option')].map((o) => [o.value, o.textContent]);
    expect(options).toEqual([['', '(collection root)'], ['a', 'A'], ['b', '\u00a0\u00a0B'], ['c', 'C']]);
  });

  it('saves into the chosen folder; changing the collection resets it to the root', () => {
    const { field, set, saveButton, onSave } = setup([shop, empty]);
    set(field('Folder')!, 'b');
    fireEvent.click(saveButton());
    set(field('Collection')!, '1');
    expect(field('Folder')).toBeNull();
    set(field('Collection')!, '0');
    expect(field('Folder')!.value).toBe('');
    fireEvent.click(saveButton());
    expect(onSave.mock.calls).toEqual([
      ['Orders', { id: 'shop' }, 'b'],
      ['Orders', { id: 'shop' }, null],
    ]);
  });

  it.each([
    ['a blank name', '   ', 'My collection'],
    ['a blank new collection name', 'Orders', '  '],
  ])('cannot save with %s, and shows no error', (_n, name, newName) => {
    const { field, set, saveButton, onSave, container } = setup([]);
    set(field('Name')!, name);
    set(field('New collection')!, newName);
    expect(saveButton().disabled).toBe(true);
    fireEvent.keyDown(field('Name')!, { key: 'Enter' });
    expect(onSave).not.toHaveBeenCalled();
    expect(container.querySelector('.error')).toBeNull();
  });

  it('saves the trimmed names on Enter in the name field', () => {
    const { field, set, onSave } = setup([]);
    set(field('New collection')!, '  Mine ');
    set(field('Name')!, '  Get order ');
    fireEvent.keyDown(field('Name')!, { key: 'Enter' });
    expect(onSave.mock.calls).toEqual([['Get order', { newName: 'Mine' }, null]]);
  });
});

describe('SaveDialog focus', () => {
  it('starts in the name field and leaves the focus where the user puts it', () => {
    const { field, set } = setup([]);
    expect(document.activeElement).toBe(field('Name'));
    field('New collection')!.focus();
    set(field('New collection')!, 'Shop');
    expect(document.activeElement).toBe(field('New collection'));
  });
});
