// Closing tabs, and quitting from the tray or by closing the window, without losing edits: asks once when what closes holds
// unsaved edits, saves on "Save", closes on "Don't save", keeps everything on "Cancel".
import { useCallback, useEffect, useMemo } from 'preact/hooks';
import { api, inShell, listen } from '../ipc';
import type { Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { createCloseAsker, quitReasons, saveAll, unsavedAmong, type CloseChoice } from '../state/closeGuard';
import type { RootActions, RootStore } from '../state/rootState';
import { createUnsavedFlag, type UnsavedFlag } from '../state/unsavedFlag';
import * as ops from '../state/tabs';
import { endActivity } from './endActivity';

export type CloseRun = (s: ops.TabsState) => ops.Closed;

/** Tells the core whether quitting from the tray must ask the page first. */
export function tellCore(unsaved: boolean): void {
  if (inShell()) api.traySetUnsaved(unsaved).catch(() => {});
}

// "Save" while collections could not be saved: one more try; the program ends only once
// nothing is left unsaved, else it stays with the banner saying why.
function retryThenQuit(store: RootStore, saveNow: (w: Workspace | null, again?: boolean) => Promise<void>, notSaved: () => string[]) {
  void saveNow(store.peek().workspace, true)
    .then(() => (notSaved().length === 0 ? api.trayQuit() : undefined))
    .catch(() => {});
}

export function useCloseGuard(
  store: RootStore,
  actions: RootActions,
  tabs: Tab[],
  /** Hands the given workspace and any waiting autosave to the core; settles once it answered. */
  saveNow: (latest: Workspace | null, again?: boolean) => Promise<void> = () => Promise.resolve(),
  /** The collections whose newest content could not be saved (names), asked about as dirty tabs are. */
  notSaved: () => string[] = () => [],
  /** The core's "unsaved" flag, shared with the autosave. */
  unsavedFlag?: UnsavedFlag,
) {
  const ownFlag = useMemo(() => unsavedFlag ?? createUnsavedFlag(tellCore), [unsavedFlag]);
  const closeAsker = useMemo(createCloseAsker, []);
  const closeNow = useCallback(
    (run: CloseRun) =>
      actions.updateTabs((s) => {
        const { next, ended } = run(s);
        endActivity(store, ended);
        return next;
      }),
    [actions, store],
  );
  // Saves the tabs the user chose to keep; false when one has no stored place yet: the save
  // dialog then asks for it and nothing closes.
  const keepEdits = useCallback(
    (kept: Tab[]): boolean => {
      const now = store.peek();
      if (!now.workspace) return false;
      const saved = saveAll(now.workspace, kept);
      actions.updateWorkspace(() => saved.workspace);
      for (const { id, patch } of saved.patches) actions.updateTab(id, patch);
      if (saved.homeless.length === 0) return true;
      actions.focusTab(saved.homeless[0].id);
      actions.openPanel('save');
      return false;
    },
    [actions, store],
  );
  const closing = useCallback(
    (run: CloseRun) => {
      const unsaved = unsavedAmong(run(store.tabsNow()).ended);
      if (unsaved.length === 0) return closeNow(run);
      void closeAsker.ask(unsaved).then((choice: CloseChoice) => {
        if (choice === 'cancel' || (choice === 'save' && !keepEdits(unsaved))) return;
        closeNow(run);
      });
    },
    [store, closeNow, closeAsker, keepEdits],
  );
  // Quitting from the tray or by closing the window: the core asks the page only while there is
  // something quitting would lose, an unsaved tab or a collection that could not be saved.
  const anyUnsaved = quitReasons(tabs).length > 0 || notSaved().length > 0;
  useEffect(() => ownFlag.set('tabs', anyUnsaved), [anyUnsaved, ownFlag]);
  useEffect(
    () =>
      listen<{ ask?: boolean } | null>('quit-requested', (payload) => {
        const reasons = quitReasons(store.peek().tabs);
        const unsaved = reasons.flatMap((r) => r.tabs);
        // The workspace goes to disk before the program ends: the edits just kept, a drop of a
        // moment ago. A failed save is in the console already; quitting goes on.
        const quit = () =>
          void saveNow(store.peek().workspace)
            .then(() => api.trayQuit())
            .catch(() => {});
        // A signal cannot wait for an answer: what the workspace holds is written, unsaved tabs stay
        // as they are.
        if (payload?.ask === false) return quit();
        const failed = notSaved();
        if (reasons.length === 0 && failed.length === 0) return quit();
        void closeAsker.ask(unsaved, true, failed).then((choice) => {
          if (choice === 'cancel' || (choice === 'save' && !keepEdits(unsaved))) return;
          if (choice === 'save' && failed.length > 0) return retryThenQuit(store, saveNow, notSaved);
          quit();
        });
      }),
    [store, closeAsker, keepEdits, saveNow, notSaved],
  );
  return { closing, pendingClose: closeAsker.pending.get() };
}
