import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { newRequest } from '../model/model';
import type { HistoryEntry } from '../model/types';
import { modifierKey, StartPanel } from './StartPanel';

afterEach(() => cleanup());

const now = Date.UTC(2026, 0, 10, 12);
const entry = (id: string, status: number | null, ago: number, over = {}): HistoryEntry => ({
  id, at: now - ago, status, timeMs: 5,
  request: newRequest({ method: 'POST', url: 'https://api.test/items', params: [{ key: 'q', value: '1' }], ...over }),
});

function setup(history: HistoryEntry[], ready = false) {
  const handlers = { onNew: vi.fn(), onPasteCurl: vi.fn(), onImport: vi.fn(), onOpenFolder: vi.fn(), onEnvironments: vi.fn(), onOpenHistory: vi.fn() };
  return { ...render(<StartPanel history={history} ready={ready} now={now} {...handlers} />), handlers };
}

describe('StartPanel', () => {
  it.each([
    [false, 'Start a request', 'Type a URL above, paste a cURL command, or pick up where you left off.'],
    [true, 'Ready to send', 'Press Ctrl ↵ or Send and the response shows up here.'],
  ])('ready %s heads with %s', (ready, title, text) => {
    const { container } = setup([], ready);
    expect(container.querySelector('.start-title')!.textContent).toBe(title);
    expect(container.querySelector('.start-head p')!.textContent).toBe(text);
  });

  it('lists the first five entries with status chips and relative times', () => {
    const history = [
      entry('1', 404, 90_000),
      entry('2', null, 30 * 3_600_000, { name: 'Named' }),
      entry('3', 200, 0),
      entry('4', 399, 0),
      entry('5', 500, 0),
      entry('6', 200, 0),
    ];
    const { container, handlers } = setup(history);
    const rows = [...container.querySelectorAll<HTMLButtonElement>('.recent')];
    expect(rows).toHaveLength(5);
    expect(rows.map((r) => [r.querySelector('.recent-name')!.textContent, r.querySelector('.chip')!.className, r.querySelector('.chip')!.textContent, r.querySelector('.recent-time')!.textContent])).toEqual([
      ['api.test/items?q=1', 'chip fail', '404', '2m ago'],
      ['Named', 'chip fail', 'ERR', 'Yesterday'],
      ['api.test/items?q=1', 'chip ok', '200', 'just now'],
      ['api.test/items?q=1', 'chip ok', '399', 'just now'],
      ['api.test/items?q=1', 'chip fail', '500', 'just now'],
    ]);
    expect(rows[0].title).toBe('https://api.test/items?q=1');
    fireEvent.click(rows[1]);
    expect(handlers.onOpenHistory).toHaveBeenCalledWith(history[1]);
  });

  it('without history says where sent requests go, and the quick actions call their handlers', () => {
    const { container, handlers } = setup([]);
    expect(container.querySelector('.start-empty')!.textContent).toContain('Requests you send show up here, so you can open them again in one click.');
    const actions = [...container.querySelectorAll<HTMLButtonElement>('.start-action')];
    expect(actions.map((a) => a.querySelector('b')!.textContent)).toEqual(['New request', 'Paste cURL', 'Import', 'Open folder', 'Environments']);
    actions.forEach((a) => fireEvent.click(a));
    for (const h of Object.values(handlers).slice(0, 5)) expect(h).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['MacIntel', '⌘'],
    ['iPhone', '⌘'],
    ['Linux x86_64', 'Ctrl'],
  ])('the modifier on %s is %s', (platform, key) => {
    expect(modifierKey(platform)).toBe(key);
  });
});
