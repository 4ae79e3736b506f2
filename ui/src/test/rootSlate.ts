// The slate every test of the whole root starts from: fake timers and a quiet console, and
// after each test no view, no IPC double (`release` drops the file's own) and no stored settings.
import { afterEach, beforeEach, vi } from 'vitest';
import { unmountAll } from './render';

export function useRootSlate(release: () => void): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    unmountAll();
    release();
    localStorage.clear();
    vi.useRealTimers();
  });
}
