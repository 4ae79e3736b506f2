import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import { TabBar, type TabBarProps } from './TabBar';

afterEach(() => cleanup());

const tabs: Tab[] = [
  { ...newTab(newRequest({ name: 'One', url: 'https://h/1' })), id: 'a' },
  { ...newTab(newRequest({ url: 'https://h/x/y/z' })), id: 'b', dirty: true },
  { ...newTab(newRequest()), id: 'c' },
];

function setup(over: Partial<TabBarProps> = {}) {
  const handlers = {
    onSelect: vi.fn(), onNew: vi.fn(), onClose: vi.fn(), onCloseOthers: vi.fn(), onCloseRight: vi.fn(),
    onDuplicate: vi.fn(), onRename: vi.fn(),
  };
  const view = render(<TabBar tabs={tabs} activeId="b" {...handlers} {...over} />);
  const tab = (i: number) => view.container.querySelectorAll<HTMLElement>('.tab')[i];
  return { ...view, handlers, tab };
}

const menuItems = (c: Element) =>
  [...c.querySelectorAll<HTMLButtonElement>('.tab-menu .menu-item')].map((b) => [b.firstElementChild!.textContent, b.disabled]);

describe('TabBar', () => {
  it('shows labels, classes and tooltips', () => {
    const { container, tab } = setup();
    expect([...container.querySelectorAll('.tab-title')].map((e) => e.textContent)).toEqual(['One', '…/y/z', 'Untitled request']);
    expect([0, 1, 2].map((i) => tab(i).className)).toEqual(['tab', 'tab active dirty', 'tab']);
    expect([0, 1, 2].map((i) => tab(i).title)).toEqual(['One\nhttps://h/1', 'https://h/x/y/z', 'Untitled request']);
    expect(tab(1).querySelector('.tab-dot')!.getAttribute('title')).toBe('Unsaved changes');
  });

  it('selects on click, closes on middle click and on the close button without selecting', () => {
    const { tab, handlers } = setup();
    fireEvent.click(tab(0));
    fireEvent(tab(2), new MouseEvent('auxclick', { button: 1, bubbles: true }));
    fireEvent.click(tab(0).querySelector('button[aria-label="Close tab"]')!);
    expect(handlers.onSelect.mock.calls).toEqual([['a']]);
    expect(handlers.onClose.mock.calls).toEqual([['c'], ['a']]);
  });

  it.each([
    ['the first of three', 0, tabs, [false, false, false, false, false]],
    ['the last', 2, tabs, [false, false, false, false, true]],
    ['the only tab', 0, tabs.slice(0, 1), [false, false, false, true, true]],
  ])('menu on %s enables the right items', (_n, index, list, disabled) => {
    const { container, tab, handlers } = setup({ tabs: list });
    fireEvent.contextMenu(tab(index), { clientX: 10, clientY: 10 });
    expect(handlers.onSelect).toHaveBeenCalledWith(list[index].id);
    expect(menuItems(container)).toEqual(
      ['Rename', 'Duplicate', 'Close', 'Close other tabs', 'Close tabs to the right'].map((t, i) => [t, disabled[i]]),
    );
  });

  it.each([
    ['Duplicate', 'onDuplicate'],
    ['Close', 'onClose'],
    ['Close other tabs', 'onCloseOthers'],
    ['Close tabs to the right', 'onCloseRight'],
  ] as const)('menu item %s calls %s and closes the menu', (label, handler) => {
    const { container, tab, handlers } = setup();
    fireEvent.contextMenu(tab(0));
    const item = [...container.querySelectorAll<HTMLButtonElement>('.menu-item')].find((b) => b.firstElementChild!.textContent === label)!;
    fireEvent.click(item);
    expect(handlers[handler]).toHaveBeenCalledWith('a');
    expect(container.querySelector('.tab-menu')).toBeNull();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a press outside', () => fireEvent.mouseDown(document.body)],
    ['the window losing focus', () => fireEvent.blur(window)],
  ])('the menu closes on %s', (_n, act) => {
    const { container, tab } = setup();
    fireEvent.contextMenu(tab(0));
    act();
    expect(container.querySelector('.tab-menu')).toBeNull();
  });

  it('renames in place: Enter commits the trimmed text, Escape and empty text cancel', () => {
    const { container, tab, handlers } = setup();
    const name = (i: number, text: string, key: string) => {
      fireEvent.dblClick(tab(i).querySelector('.tab-title')!);
      const field = container.querySelector<HTMLInputElement>('input[placeholder="Tab name"]')!;
      expect(tab(i).title).toBe('');
      field.value = text;
      fireEvent.keyDown(field, { key });
    };
    name(1, '  Orders  ', 'Enter');
    name(0, 'Other', 'Escape');
    name(0, '   ', 'Enter');
    expect(handlers.onRename.mock.calls).toEqual([['b', 'Orders']]);
    expect(container.querySelector('input[placeholder="Tab name"]')).toBeNull();
  });

  it('prefills the name, else the label; Rename in the menu starts naming', () => {
    const { container, tab } = setup();
    fireEvent.contextMenu(tab(1));
    const rename = [...container.querySelectorAll<HTMLButtonElement>('.menu-item')][0];
    expect(rename.textContent).toBe('RenameDouble-click');
    fireEvent.click(rename);
    expect(container.querySelector<HTMLInputElement>('input[placeholder="Tab name"]')!.value).toBe('…/y/z');
  });

  it('is one Tab stop: the active tab, the close buttons out of the Tab order', () => {
    const { tab, container } = setup();
    expect([0, 1, 2].map((i) => tab(i).tabIndex)).toEqual([-1, 0, -1]);
    expect([...container.querySelectorAll<HTMLElement>('.tab-close')].map((b) => b.tabIndex)).toEqual([-1, -1, -1]);
  });

  it.each([
    ['ArrowRight', 2],
    ['ArrowLeft', 0],
    ['Home', 0],
    ['End', 2],
  ] as const)('%s moves the keyboard from the active tab without showing another', (key, to) => {
    const { tab, handlers } = setup();
    tab(1).focus();
    fireEvent.keyDown(tab(1), { key });
    expect(document.activeElement).toBe(tab(to));
    // The tab the keyboard stands on is the strip's one Tab stop.
    expect([0, 1, 2].map((i) => tab(i).tabIndex)).toEqual([0, 1, 2].map((i) => (i === to ? 0 : -1)));
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it('wraps at both ends, and Enter or Space shows the tab', () => {
    const { tab, handlers } = setup({ activeId: 'c' });
    tab(2).focus();
    fireEvent.keyDown(tab(2), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(tab(0));
    fireEvent.keyDown(tab(0), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(tab(2));
    fireEvent.keyDown(tab(2), { key: 'ArrowLeft' });
    fireEvent.keyDown(tab(1), { key: 'Enter' });
    fireEvent.keyDown(tab(1), { key: 'ArrowLeft' });
    fireEvent.keyDown(tab(0), { key: ' ' });
    expect(handlers.onSelect.mock.calls).toEqual([['b'], ['a']]);
  });

  it('leaves keys typed into the name field to the field', () => {
    const { tab, container, handlers } = setup();
    fireEvent.dblClick(tab(1).querySelector('.tab-title')!);
    const field = container.querySelector<HTMLInputElement>('input[placeholder="Tab name"]')!;
    fireEvent.keyDown(field, { key: 'ArrowLeft' });
    fireEvent.keyDown(field, { key: ' ' });
    expect(document.activeElement).toBe(field);
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it('opens the tab menu on Shift+F10 with the keyboard in it; Escape gives the keyboard back', () => {
    const { tab, container, handlers } = setup();
    tab(0).focus();
    fireEvent.keyDown(tab(0), { key: 'F10', shiftKey: true });
    expect(handlers.onSelect).toHaveBeenCalledWith('a');
    expect(document.activeElement?.textContent).toBe('RenameDouble-click');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Close tabs to the right');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(container.querySelector('.tab-menu')).toBeNull();
    expect(document.activeElement).toBe(tab(0));
  });
});
