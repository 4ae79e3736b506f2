// Saving at quit: every tab the question named is saved, or the user learns which one could not
// be and why, and chooses to quit anyway or stay.
import type { SaveFailure } from '../ipc/commands';
import type { Tab } from '../model/tab';
import type { Collection } from '../model/types';
import { createStore, type Store } from './store';

/** One thing quitting now would lose: what it is (a tab's label, a collection) and why it is not on disk. */
export interface QuitProblem {
  label: string;
  why: string;
}

export interface QuitOutcome {
  /** The tabs saved into a collection, as they are now (with their source). */
  saved: readonly Tab[];
  /** The tabs that got no place: their Save dialog was closed without saving. */
  unplaced: readonly Tab[];
  /** What the save after them could not write: the folders, and the workspace file. */
  failures: readonly SaveFailure[];
  workspaceError: string | null;
}

/**
 * What is still not on disk after saving at quit: each tab with its reason, then the collections
 * that failed without a tab of theirs among the saved ones. Empty: everything named was written.
 */
export function quitProblems(outcome: QuitOutcome, collections: readonly Collection[], label: (t: Tab) => string): QuitProblem[] {
  const problems: QuitProblem[] = outcome.unplaced.map((t) => ({
    label: label(t),
    why: 'it is in no collection yet, and the Save dialog was closed without saving it',
  }));
  const named = new Set<string>();
  for (const tab of outcome.saved) {
    const id = tab.source?.collectionId;
    const failure = outcome.failures.find((f) => f.id === id);
    const collection = collections.find((c) => c.id === id);
    if (failure) {
      named.add(failure.id);
      problems.push({ label: label(tab), why: `“${failure.name || failure.path}” could not be written: ${failure.error}` });
    } else if (outcome.workspaceError !== null && !collection?.path) {
      problems.push({ label: label(tab), why: `the workspace could not be written: ${outcome.workspaceError}` });
    }
  }
  for (const f of outcome.failures) {
    if (!named.has(f.id)) problems.push({ label: `“${f.name || f.path}”`, why: `could not be written: ${f.error}` });
  }
  return problems;
}

export type QuitChoice = 'quit' | 'stay';

export interface PendingQuitProblems {
  problems: QuitProblem[];
  answer(choice: QuitChoice): void;
}

/** The one open "not saved" question at quit, rendered from its store. */
export function createQuitProblemAsker() {
  const pending: Store<PendingQuitProblems | null> = createStore<PendingQuitProblems | null>(null);
  return {
    pending,
    ask(problems: QuitProblem[]): Promise<QuitChoice> {
      if (pending.get() !== null) return Promise.resolve('stay');
      return new Promise<QuitChoice>((resolve) => {
        const entry: PendingQuitProblems = {
          problems,
          answer: (choice) => {
            if (pending.get() !== entry) return;
            pending.set(null);
            resolve(choice);
          },
        };
        pending.set(entry);
      });
    },
  };
}
