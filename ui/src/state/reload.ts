// After the page's web process ended (a crash, a kill), the shell loads the page again: the page
// says so, and offers back the workspace the core still holds because the disk refused it (the
// core announces it with "workspace-unsaved" before it answers the load).
import { listen } from '../ipc';
import { reloadReason, type ReloadReason } from '../ipc/shell';
import type { Workspace } from '../model/types';
import { createStore } from './store';

export interface AfterReload {
  /** Why the shell loaded the page again; null for an ordinary start. */
  reason: ReloadReason | null;
  /** The workspace the core holds that is not on disk whole; null when there is none. */
  unsaved: Workspace | null;
}

export const afterReload = createStore<AfterReload>({ reason: null, unsaved: null });

/**
 * Asks the shell why the page was loaded (it tells once) and listens for the core's offer; called
 * before the workspace is asked for, so the offer that precedes the load's answer is heard.
 */
export function watchReload(): () => void {
  const stop = listen<Workspace>('workspace-unsaved', (unsaved) => {
    if (unsaved && typeof unsaved === 'object') afterReload.set((a) => ({ ...a, unsaved }));
  });
  reloadReason().then(
    (reason) => reason && afterReload.set((a) => ({ ...a, reason })),
    () => {},
  );
  return stop;
}

const WHY: Record<ReloadReason, string> = {
  crashed: 'it crashed',
  memory: 'it ran out of memory',
  terminated: 'it was ended',
};

/** The banner's sentence for a page loaded again. */
export function reloadText(reason: ReloadReason): string {
  return `The window stopped working (${WHY[reason] ?? WHY.crashed}) and was reloaded with the workspace as last saved.`;
}
