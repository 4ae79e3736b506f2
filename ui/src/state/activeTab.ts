// What the keyboard shortcuts do to the active tab, by the one rule of `activeTabOf`: Ctrl+S
// saves the same tab that Ctrl+Enter sends.
import type { Workspace } from '../model/types';
import { heldDurably, type SaveSettled } from './autosave';
import type { RootStore } from './rootState';
import { saveTab } from './save';

/**
 * Saves the active tab into its request, or opens the save dialog when it has none. The workspace
 * goes to the core at once (SAVE); until the core's answer says it holds the edit durably (its
 * folder or the journal), the tab shows it unsaved (`saving`), and an edit the core did not keep
 * makes the tab dirty again: a crash before then would lose what a clean tab claims is kept.
 */
export function saveActiveTab(store: RootStore, save: (latest: Workspace | null) => Promise<SaveSettled>): void {
  const { workspace } = store.peek();
  const current = store.activeTab();
  if (!workspace || !current) return;
  const outcome = saveTab(workspace, current);
  if (outcome.kind === 'dialog') return store.actions.openPanel('save');
  store.actions.updateWorkspace(() => outcome.workspace);
  const { request } = current;
  store.actions.updateTab(current.id, { ...outcome.patch, saving: request });
  const collectionId = current.source!.collectionId;
  void save(store.peek().workspace).then((settled) => {
    // A tab saved again since waits for the answer of that save.
    const now = store.peek().tabs.find((t) => t.id === current.id);
    if (!now || now.saving !== request) return;
    // One typed in since is dirty already; one that took the disk's version shows that.
    const lost = !heldDurably(settled, collectionId) && now.request === request;
    store.actions.updateTab(current.id, lost ? { saving: undefined, dirty: true } : { saving: undefined });
  });
}
