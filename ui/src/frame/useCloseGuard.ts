// Closing tabs, and quitting from the tray or by closing the window, without losing edits: asks once when what closes holds
// unsaved edits, saves on "Save", closes on "Don't save", keeps everything on "Cancel".
import { useCallback, useEffect, useMemo } from 'preact/hooks';
import { NO_PROBLEMS, notSavedNames, type SaveProblems } from '../features/save';
import { api, inShell, listen } from '../ipc';
import { tabLabel } from '../model/tabLabel';
import type { Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { createCloseAsker, quitReasons, saveAll, unsavedAmong, type CloseChoice } from '../state/closeGuard';
import { createQuitProblemAsker, quitProblems, type QuitProblem } from '../state/quitSave';
import type { RootActions, RootStore } from '../state/rootState';
import { effect } from '../state/store';
import { createUnsavedFlag, type UnsavedFlag } from '../state/unsavedFlag';
import * as ops from '../state/tabs';
import { endActivity } from './endActivity';

export type CloseRun = (s: ops.TabsState) => ops.Closed;

/** Tells the core whether quitting from the tray must ask the page first. */
export function tellCore(unsaved: boolean): void {
  if (inShell()) api.traySetUnsaved(unsaved).catch(() => {});
}

/** Waits until the Save dialog opened for TAB closes; true when it placed the tab in a collection. */
function placed(store: RootStore, tab: Tab): Promise<boolean> {
  store.actions.focusTab(tab.id);
  store.actions.openPanel('save');
  return new Promise((resolve) => {
    let done = false;
    const stop = effect(() => {
      const s = store.snapshot();
      if (done || s.panel === 'save') return;
      done = true;
      const now = s.tabs.find((t) => t.id === tab.id);
      // A tab closed meanwhile was asked about as it closed.
      resolve(!now || (now.source !== null && !now.dirty));
      queueMicrotask(() => stop());
    });
  });
}

export function useCloseGuard(
  store: RootStore,
  actions: RootActions,
  tabs: Tab[],
  /** Hands the given workspace and any waiting autosave to the core; settles once it answered. */
  saveNow: (latest: Workspace | null, again?: boolean) => Promise<void> = () => Promise.resolve(),
  /** What the last saves could not write, asked about as dirty tabs are. */
  problems: () => SaveProblems = () => NO_PROBLEMS,
  /** The core's "unsaved" flag, shared with the autosave. */
  unsavedFlag?: UnsavedFlag,
) {
  const ownFlag = useMemo(() => unsavedFlag ?? createUnsavedFlag(tellCore), [unsavedFlag]);
  const closeAsker = useMemo(createCloseAsker, []);
  const quitAsker = useMemo(createQuitProblemAsker, []);
  const notSaved = useCallback(() => notSavedNames(problems()), [problems]);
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
  // "Save" at quit: every tab it named goes into its collection, a tab with none through the Save
  // dialog, one after another; then the workspace goes to the core. Answers what is still not on disk.
  const saveForQuit = useCallback(
    async (unsaved: Tab[], again: boolean): Promise<QuitProblem[]> => {
      const now = store.peek();
      if (!now.workspace) return [];
      const first = saveAll(now.workspace, unsaved);
      actions.updateWorkspace(() => first.workspace);
      for (const { id, patch } of first.patches) actions.updateTab(id, patch);
      const unplaced: Tab[] = [];
      for (const tab of first.homeless) if (!(await placed(store, tab))) unplaced.push(tab);
      await saveNow(store.peek().workspace, again);
      const after = store.peek();
      const ids = new Set(unsaved.map((t) => t.id));
      for (const t of unplaced) ids.delete(t.id);
      const saved = after.tabs.filter((t) => ids.has(t.id) && t.source !== null);
      const { collections, workspace } = problems();
      return quitProblems({ saved, unplaced, failures: collections, workspaceError: workspace }, after.workspace?.collections ?? [], (t) => tabLabel(t.request));
    },
    [actions, store, saveNow, problems],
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
        void closeAsker.ask(unsaved, true, failed).then(async (choice) => {
          if (choice === 'cancel') return;
          if (choice === 'discard') return quit();
          const left = await saveForQuit(unsaved, failed.length > 0);
          if (left.length === 0 || (await quitAsker.ask(left)) === 'quit') quit();
        });
      }),
    [store, closeAsker, quitAsker, saveNow, notSaved, saveForQuit],
  );
  return { closing, pendingClose: closeAsker.pending.get(), pendingQuitProblems: quitAsker.pending.get() };
}
