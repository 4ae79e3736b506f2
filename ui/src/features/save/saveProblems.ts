// What the last saves could not write: the collections whose folders failed, and the workspace
// file itself. Each stays until a later save of it succeeds; the banner and the quit question
// read it from here.
import { errorText } from '../../ipc';
import type { SaveFailure, SaveWorkspaceAnswer } from '../../ipc/commands';
import type { Workspace } from '../../model/types';
import { failuresIn } from '../../state/autosave';
import { createStore, type Store } from '../../state/store';

export interface SaveProblems {
  /** Folder-backed collections the last save of each could not write, in workspace order. */
  collections: SaveFailure[];
  /** Why the last save as a whole failed ("workspace.json", the data folder), or null. */
  workspace: string | null;
}

export const NO_PROBLEMS: SaveProblems = { collections: [], workspace: null };

/**
 * The problems after a save of SAVED answered: the folders it names failed; every other one it
 * wrote. A collection the save did not try (its folder failed to load) keeps its old mark.
 */
export function afterSave(prev: SaveProblems, saved: Workspace, answer: SaveWorkspaceAnswer | unknown): SaveProblems {
  const failed = failuresIn(answer);
  const named = new Set(failed.map((f) => f.id));
  const untried = new Set(saved.collections.filter((c) => c.path && c.error !== undefined).map((c) => c.id));
  const kept = prev.collections.filter((f) => !named.has(f.id) && untried.has(f.id));
  return { collections: [...failed, ...kept], workspace: null };
}

/** The problems after the whole save failed: the collections' marks stay, since nothing says which. */
export function afterFailedSave(prev: SaveProblems, error: unknown): SaveProblems {
  return { ...prev, workspace: errorText(error) };
}

/** The names of the collections whose newest content is not on disk, for the quit question. */
export function notSavedNames(p: SaveProblems): string[] {
  return p.collections.map((f) => f.name || f.path);
}

export interface SaveProblemsStore extends Store<SaveProblems> {
  saved(workspace: Workspace, answer: unknown): void;
  failed(workspace: Workspace, error: unknown): void;
}

export function createSaveProblems(): SaveProblemsStore {
  const store = createStore<SaveProblems>(NO_PROBLEMS);
  const same = (a: SaveProblems, b: SaveProblems) => JSON.stringify(a) === JSON.stringify(b);
  const set = (next: SaveProblems) => {
    if (!same(store.get(), next)) store.set(next);
  };
  return {
    ...store,
    saved: (w, answer) => set(afterSave(store.get(), w, answer)),
    failed: (_w, error) => set(afterFailedSave(store.get(), error)),
  };
}
