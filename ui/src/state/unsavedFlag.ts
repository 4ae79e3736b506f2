// The core's one "unsaved" flag: while it is set, quitting from the tray asks the page first,
// which then saves what waits before the program ends. Several parts of the page hold work that
// is not on disk yet (dirty tabs, a change the autosave has not written); the flag is set while
// any of them does, and the core hears only of changes.
export type UnsavedPart = 'tabs' | 'autosave';

export interface UnsavedFlag {
  set(part: UnsavedPart, unsaved: boolean): void;
}

export function createUnsavedFlag(tell: (unsaved: boolean) => void): UnsavedFlag {
  const parts = new Set<UnsavedPart>();
  let told = false; // the core starts with "none"
  return {
    set(part, unsaved) {
      if (unsaved) parts.add(part);
      else parts.delete(part);
      const now = parts.size > 0;
      if (now === told) return;
      told = now;
      tell(now);
    },
  };
}
