// Asking before unsaved edits go: closing dirty tabs, or quitting with them, waits for the
// user's "Save", "Don't save" or "Cancel". One question at a time; the dialog renders the
// pending one from the store.
import type { Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { saveTab } from './save';
import { createStore, type Store } from './store';

export type CloseChoice = 'save' | 'discard' | 'cancel';

export interface PendingClose {
  /** The dirty tabs that would lose their edits. */
  tabs: Tab[];
  /** Whether the question comes from quitting the program. */
  quitting: boolean;
  /** Collections whose newest content could not be saved to their folders (names). */
  collections: string[];
  answer(choice: CloseChoice): void;
}

export interface CloseAsker {
  readonly pending: Store<PendingClose | null>;
  /** Cancel at once while another question is open; otherwise asks. */
  ask(tabs: Tab[], quitting?: boolean, collections?: string[]): Promise<CloseChoice>;
}

/** The tabs among these whose edits would be lost (a blank tab is never dirty). */
export function unsavedAmong(tabs: readonly Tab[]): Tab[] {
  return tabs.filter((t) => t.dirty);
}

/**
 * One reason to ask before the program ends, saying what would be lost. The program quits
 * without a question only while there is none; further kinds join this union.
 */
export type QuitReason = { kind: 'unsaved-tabs'; tabs: Tab[] };

/** What quitting now would lose, in the order the question lists it. */
export function quitReasons(tabs: readonly Tab[]): QuitReason[] {
  const unsaved = unsavedAmong(tabs);
  return unsaved.length > 0 ? [{ kind: 'unsaved-tabs', tabs: unsaved }] : [];
}

export function createCloseAsker(): CloseAsker {
  const pending = createStore<PendingClose | null>(null);
  return {
    pending,
    ask(tabs, quitting = false, collections = []) {
      if (pending.get() !== null) return Promise.resolve('cancel');
      return new Promise<CloseChoice>((resolve) => {
        const entry: PendingClose = {
          tabs,
          quitting,
          collections,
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

export interface SavedAll {
  workspace: Workspace;
  patches: { id: string; patch: Partial<Tab> }[];
  /** Tabs with no stored place: the save dialog has to ask where they go. */
  homeless: Tab[];
}

/** Saves every tab that has a stored request; the others are handed back. */
export function saveAll(workspace: Workspace, tabs: readonly Tab[]): SavedAll {
  let current = workspace;
  const patches: SavedAll['patches'] = [];
  const homeless: Tab[] = [];
  for (const tab of tabs) {
    const outcome = saveTab(current, tab);
    if (outcome.kind === 'dialog') {
      homeless.push(tab);
      continue;
    }
    current = outcome.workspace;
    patches.push({ id: tab.id, patch: outcome.patch });
  }
  return { workspace: current, patches, homeless };
}

/** What quitting would lose besides dirty tabs: the collections that could not be saved. */
export function notSavedQuestion(collections: readonly string[]): string | null {
  if (collections.length === 0) return null;
  if (collections.length === 1) return `“${collections[0]}” could not be saved; its newest changes are not on disk.`;
  return `${collections.length} collections could not be saved; their newest changes are not on disk.`;
}

/** The dialog's question for these tabs. */
export function closeQuestion(p: Pick<PendingClose, 'tabs' | 'quitting'>, label: (t: Tab) => string): string {
  if (p.tabs.length === 0) return `Try to save again before ${p.quitting ? 'quitting' : 'closing'}?`;
  if (p.tabs.length === 1) return `Save the changes to "${label(p.tabs[0])}" before ${p.quitting ? 'quitting' : 'closing'}?`;
  return `Save the changes to ${p.tabs.length} tabs before ${p.quitting ? 'quitting' : 'closing'}?`;
}
