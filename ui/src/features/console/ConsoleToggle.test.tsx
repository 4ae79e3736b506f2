import { cleanup, render } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { requestLog } from '../../state/requestLog';
import { ConsoleToggle, isConsoleShortcut } from './ConsoleToggle';

afterEach(() => {
  cleanup();
  requestLog.clear();
});

describe('console toggle', () => {
  it.each<[string, Partial<KeyboardEvent>, boolean]>([
    ['Ctrl+Alt+C', { ctrlKey: true, altKey: true, code: 'KeyC' }, true],
    ['⌘+Alt+C', { metaKey: true, altKey: true, code: 'KeyC' }, true],
    ['the C key on a layout where it gives another letter', { ctrlKey: true, altKey: true, code: 'KeyC', key: 'j' } as Partial<KeyboardEvent>, true],
    ['Ctrl+C', { ctrlKey: true, code: 'KeyC' }, false],
    ['Alt+C', { altKey: true, code: 'KeyC' }, false],
    ['Ctrl+Alt with the key that gives "c" elsewhere', { ctrlKey: true, altKey: true, code: 'KeyJ', key: 'c' } as Partial<KeyboardEvent>, false],
  ])('%s', (_name, e, toggles) => {
    expect(isConsoleShortcut({ ctrlKey: false, metaKey: false, altKey: false, code: '', ...e })).toBe(toggles);
  });

  it('shows the dot while closed with a failed exchange in the log, also after opening and closing', () => {
    const { container, rerender } = render(<ConsoleToggle open={false} onToggle={() => {}} />);
    const dot = () => container.querySelector('.console-dot');
    act(() => void requestLog.append({ source: 'send', name: 'a', method: 'GET', url: 'u', status: 200, timeMs: 1, sizeBytes: 1, error: null, timeline: null }));
    expect(dot()).toBeNull();
    act(() => void requestLog.append({ source: 'send', name: 'a', method: 'GET', url: 'u', status: 404, timeMs: 1, sizeBytes: 1, error: null, timeline: null }));
    expect(dot()).not.toBeNull();
    rerender(<ConsoleToggle open onToggle={() => {}} />);
    expect(dot()).toBeNull();
    expect(container.querySelector('.console-toggle')?.classList.contains('on')).toBe(true);
    rerender(<ConsoleToggle open={false} onToggle={() => {}} />);
    expect(dot()).not.toBeNull();
  });
});
