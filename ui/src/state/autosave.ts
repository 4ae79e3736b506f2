// Hands the whole workspace to the core 400 ms after the last change of it.
import { useEffect, useRef } from 'preact/hooks';
import { api } from '../ipc';
import type { Workspace } from '../model/types';

export const AUTOSAVE_DELAY_MS = 400;

/**
 * Restarts the timer on every new workspace value while `enabled`; when it fires the
 * latest value goes to `save_workspace`. A failure is only written to the developer console.
 * A pending save is dropped on unmount.
 */
export function useAutosave(
  workspace: Workspace | null,
  enabled: boolean,
  /** Told when a save starts; the function it gives runs once that save has succeeded. */
  onSave?: (workspace: Workspace) => () => void,
): void {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hook = useRef(onSave);
  hook.current = onSave;
  useEffect(() => {
    if (!workspace || !enabled) return;
    timer.current = setTimeout(() => {
      timer.current = undefined;
      const saved = hook.current?.(workspace);
      api.saveWorkspace(workspace).then(
        () => saved?.(),
        (e) => console.error('save failed', e),
      );
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer.current);
  }, [workspace, enabled]);
}
