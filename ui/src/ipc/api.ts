// The command object: one method per command, named arguments in camelCase. No retry, no
// time-out, no central error handling: callers show the failure's text.
import { invoke } from './invoke';
import type { Workspace } from '../model/types';

export const api = {
  loadWorkspace: (signal?: AbortSignal) => invoke<Workspace | null>('load_workspace', {}, { signal }),
  saveWorkspace: (workspace: Workspace) => invoke<null>('save_workspace', { workspace }),
  trayAvailable: () => invoke<boolean>('tray_available', {}),
  traySetCloseToTray: (enabled: boolean) => invoke<null>('tray_set_close_to_tray', { enabled }),
};
