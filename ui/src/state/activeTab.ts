// What the keyboard shortcuts do to the active tab, by the one rule of `activeTabOf`: Ctrl+S
// saves the same tab that Ctrl+Enter sends.
import type { RootStore } from './rootState';
import { saveTab } from './save';

/** Saves the active tab into its request, or opens the save dialog when it has none. */
export function saveActiveTab(store: RootStore): void {
  const { workspace } = store.peek();
  const current = store.activeTab();
  if (!workspace || !current) return;
  const outcome = saveTab(workspace, current);
  if (outcome.kind === 'dialog') return store.actions.openPanel('save');
  store.actions.updateWorkspace(() => outcome.workspace);
  store.actions.updateTab(current.id, outcome.patch);
}
