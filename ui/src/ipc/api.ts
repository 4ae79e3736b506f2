// The command object: one method per command, named arguments in camelCase. No retry, no
// time-out, no central error handling: callers show the failure's text.
import type { Workspace } from '../model/types';
import { call } from './invoke';

export const api = {
  loadWorkspace: (signal?: AbortSignal) => call('load_workspace', {}, { signal }),
  saveWorkspace: (workspace: Workspace) => call('save_workspace', { workspace }),
  trayAvailable: () => call('tray_available', {}),
  traySetCloseToTray: (enabled: boolean) => call('tray_set_close_to_tray', { enabled }),
  importCurl: (command: string) => call('import_curl', { command }),
  streamStop: (id: string) => call('stream_stop', { id }),
  wsClose: (id: string, code: number, reason: string) => call('ws_close', { id, code, reason }),
};

