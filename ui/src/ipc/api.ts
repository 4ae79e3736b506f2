// The command object: one method per command, named arguments in camelCase. No retry, no
// time-out, no central error handling: callers show the failure's text.
import type { StreamEvent } from '../model/realtime';
import type { HttpResponse } from '../model/response';
import type { HttpRequest, SendOptions, Workspace } from '../model/types';
import type { Channel } from './channel';
import type { Variables } from './commands';
import { call } from './invoke';

export const api = {
  loadWorkspace: (signal?: AbortSignal) => call('load_workspace', {}, { signal }),
  saveWorkspace: (workspace: Workspace) => call('save_workspace', { workspace }),
  trayAvailable: () => call('tray_available', {}),
  traySetCloseToTray: (enabled: boolean) => call('tray_set_close_to_tray', { enabled }),
  importCurl: (command: string) => call('import_curl', { command }),
  sendStreaming: (a: { id: string; request: HttpRequest; variables: Variables; options: SendOptions; collectionId?: string; onEvent: Channel<StreamEvent> }) =>
    call('send_streaming', a),
  sendRequest: (a: { request: HttpRequest; variables: Variables; options: SendOptions; collectionId?: string }) => call('send_request', a),
  checkResponse: (request: HttpRequest, response: HttpResponse, variables: Variables) =>
    call('check_response', { request, response, variables }),
  contractCheck: (a: { source: string; collectionPath?: string; method: string; url: string; response: HttpResponse; options: SendOptions }) =>
    call('contract_check', a),
  streamStop: (id: string) => call('stream_stop', { id }),
  wsClose: (id: string, code: number, reason: string) => call('ws_close', { id, code, reason }),
};

