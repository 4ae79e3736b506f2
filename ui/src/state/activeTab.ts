// What the keyboard shortcuts do to the active tab, by the one rule of `activeTabOf`: Ctrl+S
// saves the same tab that Ctrl+Enter sends.
import { ask } from '../ipc';
import type { Workspace } from '../model/types';
import { heldDurably, type SaveSettled } from './autosave';
import type { RootStore } from './rootState';
import { saveTab } from './save';
import { keepMyEdits } from './tabs';

/** Hands the store's newest workspace to the core out of turn; settles as that save did. */
export type SaveOutOfTurn = (latest: Workspace | null) => Promise<SaveSettled>;

/**
 * After the request of tab TAB_ID was saved into its collection (the tab patched clean): the
 * workspace goes to the core at once (SAVE), and until the core's answer says it holds the edit
 * durably (its folder or the journal), the tab shows it unsaved (`saving`); an edit the core did
 * not keep makes the tab dirty again. A crash before the answer would lose what a clean tab
 * claims is kept.
 */
export function savedUntilAnswered(store: RootStore, tabId: string, save: SaveOutOfTurn): void {
  const tab = store.peek().tabs.find((t) => t.id === tabId);
  const collectionId = tab?.source?.collectionId;
  if (!tab || !collectionId) return;
  const { request } = tab;
  store.actions.updateTab(tabId, { saving: request });
  void save(store.peek().workspace).then((settled) => {
    // A tab saved again since waits for the answer of that save.
    const now = store.peek().tabs.find((t) => t.id === tabId);
    if (!now || now.saving !== request) return;
    // One typed in since is dirty already; one that took the disk's version shows that.
    const lost = !heldDurably(settled, collectionId) && now.request === request;
    store.actions.updateTab(tabId, lost ? { saving: undefined, dirty: true } : { saving: undefined });
  });
}

/** Asks the user a yes-or-no question; true for yes. */
export type Ask = (question: string) => Promise<boolean>;

const askNatively: Ask = (question) => ask(question, { kind: 'warning' });

/**
 * Saves the active tab into its request (see savedUntilAnswered), or opens the save dialog when it
 * has none. A tab whose request changed on disk meanwhile, the banner unanswered, is saved only
 * once the user says to write over the disk's version (as "Keep my edits" does); else it stays
 * unsaved, with the banner.
 */
export function saveActiveTab(store: RootStore, save: SaveOutOfTurn, asking: Ask = askNatively): void {
  const current = store.activeTab();
  if (!current) return;
  if (current.diskChanged && current.source) {
    const id = current.id;
    void asking('This request changed on disk while you were editing it. Save your version over the one on disk?').then(
      (yes) => {
        if (!yes || !store.peek().tabs.some((t) => t.id === id && t.diskChanged)) return;
        store.actions.updateTabs((s) => keepMyEdits(s, id));
        saveTabNow(store, id, save);
      },
      () => {},
    );
    return;
  }
  saveTabNow(store, current.id, save);
}

function saveTabNow(store: RootStore, id: string, save: SaveOutOfTurn): void {
  const { workspace } = store.peek();
  const current = store.peek().tabs.find((t) => t.id === id);
  if (!workspace || !current) return;
  const outcome = saveTab(workspace, current);
  if (outcome.kind === 'dialog') return store.actions.openPanel('save');
  store.actions.updateWorkspace(() => outcome.workspace);
  store.actions.updateTab(current.id, outcome.patch);
  savedUntilAnswered(store, current.id, save);
}

/**
 * Saves each tab of TAB_IDS into its stored request (see savedUntilAnswered), as Ctrl+S would; a
 * tab whose request is not stored (or is gone) is left as it is, since only the save dialog can
 * place it.
 */
export function saveStoredTabs(store: RootStore, tabIds: readonly string[], save: SaveOutOfTurn): void {
  const start = store.peek().workspace;
  if (!start) return;
  let workspace = start;
  const saved: string[] = [];
  for (const id of tabIds) {
    const tab = store.peek().tabs.find((t) => t.id === id);
    if (!tab) continue;
    const outcome = saveTab(workspace, tab);
    if (outcome.kind === 'dialog') continue;
    workspace = outcome.workspace;
    saved.push(id);
    store.actions.updateTab(id, outcome.patch);
  }
  if (saved.length === 0) return;
  store.actions.updateWorkspace(() => workspace);
  for (const id of saved) savedUntilAnswered(store, id, save);
}
