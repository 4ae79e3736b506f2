import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Sidebar } from './Sidebar';
import type { SidebarProps } from './types';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

// The data the column shows; every handler is a no-op.
const props = new Proxy(
  { collections: [], history: [], activeRequestId: null, git: {}, contractDrift: {}, leaks: {} } as Record<string, unknown>,
  { get: (data, key: string) => (key in data ? data[key] : () => {}) },
) as unknown as SidebarProps;

describe('Sidebar resizer', () => {
  it('counts every arrow press, even two that come before a redraw', () => {
    const { getByRole } = render(<Sidebar {...props} />);
    const handle = getByRole('separator', { name: 'Resize sidebar' });
    const width = () => document.documentElement.style.getPropertyValue('--sidebar-w');
    expect(width()).toBe('270px');
    act(() => {
      handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    });
    expect(width()).toBe('302px');
    act(() => {
      handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', shiftKey: true, bubbles: true }));
    });
    expect(width()).toBe('254px');
  });
});
