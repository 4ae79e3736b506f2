// The command object: one method per command, named arguments in camelCase. No retry, no
// time-out, no central error handling: callers show the failure's text.
import type { CallEvent, StreamEvent, WsEvent } from '../model/realtime';
import type { HttpResponse } from '../model/response';
import type { Auth, Collection, HttpRequest, KeyValue, SendOptions, Workspace } from '../model/types';
import type { ClientCert } from '../model/network';
import { Channel, listen } from './channel';
import type { Cookie, DocsOptions, Events, LeakScope, LoadConfig, LoadReport, LoadTick, McpSettings, McpStatus, Variables } from './commands';
import { call } from './invoke';

export const api = {
  loadWorkspace: (signal?: AbortSignal) => call('load_workspace', {}, { signal, large: true }),
  // A value that never took an agent's edit has seen none of them (a save without the number
  // would read as one that saw all).
  saveWorkspace: (workspace: Workspace) =>
    call('save_workspace', { workspace: workspace.agentSeen === undefined ? { ...workspace, agentSeen: 0 } : workspace }, { large: true }),
  trayAvailable: () => call('tray_available', {}),
  traySetCloseToTray: (enabled: boolean) => call('tray_set_close_to_tray', { enabled }),
  traySetUnsaved: (unsaved: boolean) => call('tray_set_unsaved', { unsaved }),
  trayQuit: () => call('tray_quit', {}),
  importCurl: (command: string) => call('import_curl', { command }),
  importText: (text: string, fileName: string | null, signal?: AbortSignal) => call('import_text', { text, fileName }, { signal, large: true }),
  importFile: (path: string, signal?: AbortSignal) => call('import_file', { path }, { signal, large: true }),
  readDataFile: (path: string, signal?: AbortSignal) => call('read_data_file', { path }, { signal, large: true }),
  sendStreaming: (a: { id: string; request: HttpRequest; variables: Variables; options: SendOptions; collectionId?: string; collectionPath?: string; onEvent: Channel<StreamEvent> }) =>
    // The answer holds the stream's events again (100,000 of them, tens of MB): read in slices.
    call('send_streaming', a, { large: true }),
  sendRequest: (a: { request: HttpRequest; variables: Variables; options: SendOptions; collectionId?: string; collectionPath?: string }, signal?: AbortSignal) =>
    call('send_request', a, { signal }),
  checkResponse: (request: HttpRequest, response: HttpResponse, variables: Variables) =>
    call('check_response', { request, response, variables }),
  suggestTests: (response: HttpResponse, signal?: AbortSignal) => call('suggest_tests', { response }, { signal }),
  aiStatus: () => call('ai_status', {}),
  // Null leaves a setting as stored.
  aiSaveSettings: (apiKey: string | null, model: string | null = null) => call('ai_save_settings', { apiKey, model }),
  aiGenerateTests: (request: HttpRequest, variables: Variables, response: HttpResponse, language: string | null, signal?: AbortSignal) =>
    call('ai_generate_tests', { request, variables, response, language }, { signal }),
  aiExplainResponse: (request: HttpRequest, variables: Variables, response: HttpResponse, language: string | null, signal?: AbortSignal) =>
    call('ai_explain_response', { request, variables, response, language }, { signal }),
  aiGenerateRequest: (description: string, current: HttpRequest | null, variableNames: string[], signal?: AbortSignal) =>
    call('ai_generate_request', { description, current, variableNames }, { signal }),
  contractCheck: (a: { source: string; collectionPath?: string; method: string; url: string; response: HttpResponse; options: SendOptions }) =>
    call('contract_check', a),
  streamStop: (id: string) => call('stream_stop', { id }),
  wsConnect: (a: { id: string; request: HttpRequest; variables: Variables; options: SendOptions; onEvent: Channel<WsEvent> } & InCollection) =>
    call('ws_connect', a),
  wsSend: (id: string, data: string, binary: boolean, variables: Variables) => call('ws_send', { id, data, binary, variables }),
  wsPing: (id: string) => call('ws_ping', { id }),
  wsClose: (id: string, code: number, reason: string) => call('ws_close', { id, code, reason }),
  // `origin`: the collection of the request, whose folder relative .proto paths are read from.
  grpcDescribe: (request: HttpRequest, variables: Variables, options: SendOptions, origin: InCollection = {}, signal?: AbortSignal) =>
    call('grpc_describe', { request, variables, options, ...origin }, { signal }),
  // The channel lives as long as the call: messages after its answer have nobody to go to.
  grpcCall: async (
    id: string, request: HttpRequest, variables: Variables, options: SendOptions, handler: (event: CallEvent) => void, origin: InCollection = {},
  ) => {
    const onEvent = new Channel<CallEvent>(handler);
    try {
      return await call('grpc_call', { id, request, variables, options, onEvent, ...origin });
    } finally {
      onEvent.close();
    }
  },
  grpcSend: (id: string, data: string, variables: Variables) => call('grpc_send', { id, data, variables }),
  grpcEnd: (id: string) => call('grpc_end', { id }),
  grpcCancel: (id: string) => call('grpc_cancel', { id }),
  /** `shared`: a new file takes the user's umask (a page to share), else it is private to the user. */
  writeTextFile: (path: string, text: string, opts: { shared?: boolean } = {}) =>
    call('write_text_file', opts.shared ? { path, text, shared: true } : { path, text }),
  codeTargets: () => call('code_targets', {}),
  /** The sample as a send would put the request on the wire, or the send's refusal (a failed call). */
  generateCode: (request: HttpRequest, variables: Variables, target: string, origin: CodeOrigin = {}) =>
    call('generate_code', {
      request,
      variables,
      target,
      ...(origin.collectionId ? { collectionId: origin.collectionId } : {}),
      ...(origin.collectionPath ? { collectionPath: origin.collectionPath } : {}),
      ...(origin.options ? { options: origin.options } : {}),
    }),
  /** The page, its cURL samples made as the Code dialog makes them under the user's send settings. */
  docsHtml: (collection: Collection, options: DocsOptions, sendOptions?: SendOptions) =>
    call('docs_html', sendOptions ? { collection, options, sendOptions } : { collection, options }),
  leaksScanText: (text: string) => call('leaks_scan_text', { text }),
  collectionFolderExists: (path: string) => call('collection_folder_exists', { path }),
  // The core answers the collection as its JSON text.
  // OPENING: a folder the workspace does not hold; its kept edits come back with it. BASE: the
  // copy (folderBase) the page's version of the collection derives from, which the core keeps
  // while the page may not take the one read now.
  collectionFolderLoad: async (path: string, opening = false, base?: number): Promise<Collection> => {
    const answer: unknown = await call('collection_folder_load', {
      path,
      ...(opening ? { opening } : {}),
      ...(base !== undefined ? { base } : {}),
    });
    return (typeof answer === 'string' ? JSON.parse(answer) : answer) as Collection;
  },
  // A whole collection (tens of MB in a large folder) goes and comes back written and read in slices.
  collectionFolderSave: (collection: Collection, path: string) => call('collection_folder_save', { collection, path }, { large: true }),
  collectionKeepMine: (collection: Collection, path: string) => call('collection_keep_mine', { collection, path }, { large: true }),
  collectionFoldersWatch: (paths: string[]) => call('collection_folders_watch', { paths }),
  collectionGitStatus: (path: string) => call('collection_git_status', { path }),
  exportHttp: (requests: HttpRequest[], variables: KeyValue[]) => call('export_http', { requests, variables }),
  leaksScanCollection: (collection: Collection, scope: LeakScope) => call('leaks_scan_collection', { collection, scope }, { large: true }),
  updateOpenPage: (url: string) => call('update_open_page', { url }),
  networkTest: (url: string, options: SendOptions) => call('network_test', { url, options }),
  certInspectCa: (path: string) => call('cert_inspect_ca', { path }),
  certInspectClient: (cert: ClientCert) => call('cert_inspect_client', { cert }),
  cookiesList: () => call('cookies_list', {}),
  cookiesSave: (cookies: Cookie[]) => call('cookies_save', { cookies }),
  oauth2Token: (auth: Auth, variables: Variables, collectionId?: string) => call('oauth2_token', { auth, variables, ...inside(collectionId) }),
  oauth2GetToken: (auth: Auth, variables: Variables, options: SendOptions, collectionId?: string) =>
    call('oauth2_get_token', { auth, variables, options, ...inside(collectionId) }),
  oauth2Refresh: (auth: Auth, variables: Variables, options: SendOptions, collectionId?: string) =>
    call('oauth2_refresh', { auth, variables, options, ...inside(collectionId) }),
  oauth2Clear: (auth: Auth, variables: Variables, collectionId?: string) => call('oauth2_clear', { auth, variables, ...inside(collectionId) }),
  oauth2SubmitCallback: (url: string) => call('oauth2_submit_callback', { url }),
  oauth2Cancel: () => call('oauth2_cancel', {}),
  graphqlIntrospect: (a: { request: HttpRequest; variables: Variables; options: SendOptions; query: string; collectionId?: string }, signal?: AbortSignal) =>
    call('graphql_introspect', a, { signal }),
  loadTestRun: (
    id: string,
    requests: HttpRequest[],
    variables: Variables,
    config: LoadConfig,
    options: SendOptions,
    onTick: (tick: LoadTick) => void,
    data: Record<string, string>[] | null = null,
    origin: InCollection = {},
  ) => {
    const channel = new Channel<LoadTick>(onTick);
    const run = call('load_test_run', { id, requests, variables, data, config, options, onTick: channel, ...origin });
    return run.finally(() => channel.close());
  },
  loadTestStop: (id: string) => call('load_test_stop', { id }),
  loadTestHtml: (name: string, report: LoadReport) => call('load_test_html', { name, report }),
  mockStart: (requests: HttpRequest[], port: number) => call('mock_start', { requests, port }),
  mockStop: () => call('mock_stop', {}),
  mockStatus: () => call('mock_status', {}),
  mockSelect: (key: string, exampleId: string) => call('mock_select', { key, exampleId }),
};

/** The MCP server's commands; the status itself arrives pushed, on the channel of `subscribe`. */
export const mcpApi = {
  subscribe: (onEvent: Channel<McpStatus>) => call('mcp_subscribe', { onEvent }),
  configure: (settings: McpSettings) => call('mcp_configure', { settings }),
  newToken: () => call('mcp_new_token', {}),
  answer: (id: number, allow: boolean, trust = false) => call('mcp_answer', { id, allow, trust }),
  untrust: (client: string) => call('mcp_untrust', { client }),
  clearActivity: () => call('mcp_clear_activity', {}),
  /** An agent's edit of the workspace; answers the function that stops listening. */
  onChange: (handler: (change: Events['mcp-change']) => void) => listen<Events['mcp-change']>('mcp-change', handler),
};

type InCollection = { collectionId?: string; collectionPath?: string };
/** Where a sample's request comes from: its collection's token and folder, and the send options. */
export type CodeOrigin = InCollection & { options?: SendOptions };

// A token belongs to the collection it was obtained for; outside any the member is left out.
function inside(collectionId: string | undefined): { collectionId?: string } {
  return collectionId ? { collectionId } : {};
}

