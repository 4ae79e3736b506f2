// The banners above the workbench about the saved state: a window reloaded after a crash, what
// the saves could not write, and collection folders changed on disk under unsaved edits.
import type { Workspace } from '../model/types';
import type { LeakGuard } from '../features/leak-guard';
import { FolderConflictBanner, SaveProblemsBanner, type SaveProblemsStore } from '../features/save';
import { saveToFolder } from '../state/collectionFlows';
import type { FolderSync } from '../state/folderSync';
import { normalise } from '../state/load';
import type { RootActions, RootStore } from '../state/rootState';
import { ReloadBanner } from './ReloadBanner';

export interface SaveBannersProps {
  store: RootStore;
  actions: RootActions;
  guard: LeakGuard;
  sync: FolderSync;
  problems: SaveProblemsStore;
  saveNow(latest: Workspace | null, again?: boolean): Promise<void>;
  saveSoon(latest: Workspace | null): void;
}

export function SaveBanners({ store, actions, guard, sync, problems, saveNow, saveSoon }: SaveBannersProps) {
  return (
    <>
      <ReloadBanner onRestore={(unsaved) => actions.updateWorkspace(() => normalise(unsaved))} />
      <SaveProblemsBanner
        problems={problems.state.value}
        onRetry={() => void saveNow(store.peek().workspace, true)}
        onSaveElsewhere={(id) => void saveToFolder(store, guard, id)}
      />
      <FolderConflictBanner
        conflicts={sync.conflicts}
        onKeepMine={(path) => void sync.keepMine(path)}
        onTakeTheirs={(path) => {
          sync.takeTheirs(path);
          // What was discarded leaves the journal at once, not after the autosave's wait.
          saveSoon(store.peek().workspace);
        }}
      />
    </>
  );
}
