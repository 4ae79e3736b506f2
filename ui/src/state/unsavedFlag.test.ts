// Quitting from the tray asks the page while any part of it holds work not on disk: a change
// the autosave has not written yet too, so that the page writes it before the program ends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultWorkspace } from '../model/model';
import { AutosaveQueue } from './autosave';
import { createUnsavedFlag } from './unsavedFlag';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('the unsaved flag', () => {
  it('is set while any part holds unsaved work, and the core hears only of changes', () => {
    const told: boolean[] = [];
    const flag = createUnsavedFlag((u) => told.push(u));
    const steps: [Parameters<typeof flag.set>[0], boolean][] = [
      ['tabs', false],
      ['autosave', true],
      ['tabs', true],
      ['autosave', false],
      ['tabs', false],
      ['tabs', false],
    ];
    for (const [part, on] of steps) flag.set(part, on);
    expect(told).toEqual([true, false]);
  });

  it('follows the autosave from the change to the answer', async () => {
    const busy: boolean[] = [];
    let answer: (() => void) | undefined;
    const queue = new AutosaveQueue({
      send: () => new Promise((resolve) => (answer = () => resolve(null))),
      onBusy: (b) => busy.push(b),
    });
    queue.request(defaultWorkspace());
    expect(busy).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(answer).toBeDefined();
    expect(busy).toEqual([true]);
    answer!();
    await vi.advanceTimersByTimeAsync(0);
    expect(busy).toEqual([true, false]);
  });
});
