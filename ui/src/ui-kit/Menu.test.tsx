import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Menu, type MenuEntry } from './Menu';

afterEach(() => cleanup());

const entries = (run = vi.fn()): MenuEntry[] => [
  { label: 'One', run },
  { label: 'Off', run, disabled: true },
  'separator',
  { label: 'Two', run },
  { label: 'Three', run },
];

function open(onClose = vi.fn()) {
  const opener = document.createElement('button');
  document.body.append(opener);
  opener.focus();
  const view = render(<Menu entries={entries()} left={0} top={0} onClose={onClose} />);
  return { ...view, opener, onClose };
}

const focused = () => document.activeElement?.textContent;

describe('Menu from the keyboard', () => {
  it('puts the keyboard on the first entry and moves over the enabled ones, wrapping', () => {
    const { opener } = open();
    expect(focused()).toBe('One');
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press('ArrowDown');
    expect(focused()).toBe('Two');
    press('End');
    expect(focused()).toBe('Three');
    press('ArrowDown');
    expect(focused()).toBe('One');
    press('ArrowUp');
    expect(focused()).toBe('Three');
    press('Home');
    expect(focused()).toBe('One');
    opener.remove();
  });

  it('closes on Tab; unmounted, it gives the focus back to where it was', () => {
    const { opener, onClose, unmount } = open();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(onClose).toHaveBeenCalled();
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('leaves the focus where a press elsewhere put it', () => {
    const { opener, unmount } = open();
    const other = document.createElement('input');
    document.body.append(other);
    other.focus();
    unmount();
    expect(document.activeElement).toBe(other);
    opener.remove();
    other.remove();
  });
});
