// The workspace's way to disk: the autosave, the collection folders it writes, what it could
// not write (kept shown until a later save of it succeeds), and the flag that makes quitting
// from the tray ask the page while a change is not written yet.
import { useCallback, useMemo } from 'preact/hooks';
import type { Workspace } from '../model/types';
import { createSaveProblems } from '../features/save';
import { mergedIn, otherCopyIn, takeMerged, useAutosave } from '../state/autosave';
import { useFolderSync } from '../state/folderSync';
import type { RootStore } from '../state/rootState';
import { createUnsavedFlag } from '../state/unsavedFlag';
import { tellCore } from './useCloseGuard';

export function useWorkspaceSaving(store: RootStore, workspace: Workspace | null, loaded: boolean) {
  const sync = useFolderSync(store, workspace);
  const saveProblems = useMemo(createSaveProblems, []);
  const onSave = useCallback(
    (w: Workspace) => {
      const done = sync.saving(w);
      return (answer: unknown) => {
        done(answer);
        saveProblems.saved(w, answer);
        const other = otherCopyIn(answer);
        if (other) sync.notices.push('info', `Another copy of Molvek had changed the saved workspace; its version is kept in ${other}.`);
        // What the other copy changed in the collections kept in the workspace file was merged in.
        const merged = mergedIn(answer);
        if (merged.length > 0) store.actions.updateBoth((s) => takeMerged(s, w, merged));
      };
    },
    [sync.saving, sync.notices, saveProblems, store],
  );
  // A change the autosave has not written yet makes quitting from the tray ask the page, which
  // then writes it before the program ends.
  const unsavedFlag = useMemo(() => createUnsavedFlag(tellCore), []);
  const onBusy = useCallback((busy: boolean) => unsavedFlag.set('autosave', busy), [unsavedFlag]);
  const { saveNow, saveSoon } = useAutosave(workspace, loaded, onSave, saveProblems.failed, onBusy);
  const notSaved = useCallback(() => saveProblems.get(), [saveProblems]);
  return { sync, saveProblems, unsavedFlag, saveNow, saveSoon, notSaved };
}
