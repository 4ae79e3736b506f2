// A controllable window.matchMedia: tests set which queries match and fire their changes.
import { vi } from 'vitest';

export interface FakeMedia {
  set(query: string, matches: boolean): void;
}

export function installMatchMedia(initial: Record<string, boolean> = {}): FakeMedia {
  const state = new Map(Object.entries(initial));
  const lists = new Map<string, Set<(e: { matches: boolean }) => void>>();
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return state.get(query) ?? false;
    },
    media: query,
    addEventListener: (_type: string, l: (e: { matches: boolean }) => void) => {
      if (!lists.has(query)) lists.set(query, new Set());
      lists.get(query)!.add(l);
    },
    removeEventListener: (_type: string, l: (e: { matches: boolean }) => void) => lists.get(query)?.delete(l),
  }));
  return {
    set(query, matches) {
      state.set(query, matches);
      for (const l of [...(lists.get(query) ?? [])]) l({ matches });
    },
  };
}
