// Every command of the core and of the shell: its name, its named arguments (camelCase, as the
// page sends them) and its answer. Application states that the core adds itself are not
// arguments. The records live in model/; this file only names them.
import type { IntrospectionQuery } from 'graphql';
import type { Channel } from './channel';
import type { CallEvent, StreamEvent, WsEvent } from '../model/realtime';
import type { HttpResponse } from '../model/response';
import type { CheckResult, ContractReport } from '../model/tab';
import type { TestSuggestions } from '../model/suggestions';
import type { MockStatus } from '../model/examples';
import type { SchemaDescription } from '../model/grpc';
export type { FieldDescription, MethodDescription, SchemaDescription, ServiceDescription } from '../model/grpc';
export type { TestSuggestions };
import type { McpChange } from '../model/mcpChange';
export type { McpChange };
import type { Auth, Collection, HttpRequest, KeyValue, SendOptions, Workspace } from '../model/types';
import type { CertSummary, ClientCert, NetworkTestResult } from '../model/network';
import type { DataTable, RequestResult, RunOptions, RunReport } from '../model/runner';
import type { ContractStatus, Endpoint } from '../model/contract';
import type { LeakFinding, LeakScope, TextFinding } from '../model/leaks';
import type { CrashReport, Feedback, McpSettings, McpStatus, SystemInfo, UpdateEvent, UpdateInfo } from '../model/services';
export type { CertSummary, ContractStatus, CrashReport, DataTable, Endpoint, Feedback, LeakFinding, LeakScope, McpSettings, McpStatus };
export type { NetworkTestResult, RequestResult, RunOptions, RunReport, SystemInfo, TextFinding, UpdateEvent, UpdateInfo };
export type { FeedbackKind, ReleaseChange } from '../model/services';

export type Variables = Record<string, string>;

/** A folder-backed collection that `save_workspace` could not write, and the store's reason. */
export interface SaveFailure {
  id: string;
  name: string;
  path: string;
  error: string;
  /** False when neither the folder nor the journal took the edit: the page alone holds it. */
  kept?: boolean;
}

/**
 * Null when every folder was written; "workspace.json" is written either way. `otherCopy`: the
 * file that another copy of the program had written was kept there before it was replaced.
 */
/** "changed": the folders left alone (changed on disk, or read again and not yet chosen between). */
export type SaveWorkspaceAnswer = null | { failed: SaveFailure[]; changed?: string[]; otherCopy?: string };

export interface GitStatus {
  branch: string;
  changed: number;
  ahead: number;
  behind: number;
}


/** What an import did not carry over: `imported` false when the whole item was left out. */
export interface ImportNote {
  item: string;
  reason: string;
  imported: boolean;
}

export type ImportSource = 'postman' | 'openApi' | 'http' | 'curl' | 'insomnia' | 'bruno' | 'hoppscotch';

/** A collection folder of this program imported as it is stored has no source. */
export interface ImportResult {
  collection: Collection;
  environments: Workspace['environments'];
  warnings: string[];
  notes: ImportNote[];
  source?: ImportSource;
}

/** The events the core broadcasts, by name, with their payloads. */
export interface Events {
  'mcp-change': McpChange;
  /** Before a load's answer: the workspace the core holds that the disk refused. */
  'workspace-unsaved': Workspace;
}

/** What the GraphQL editor reads of the answer of `graphql_introspect` (an `HttpResponse`). */
export type IntrospectionAnswer = Pick<HttpResponse, 'status' | 'body'> & { statusText?: string };

/** The JSON body of an introspection answer: the schema, or the errors that say why there is none. */
export interface IntrospectionBody {
  data?: IntrospectionQuery | null;
  errors?: ({ message?: unknown } | null)[] | null;
}

export interface CodeTarget {
  id: string;
  label: string;
  language: string;
}

/** One stored cookie of the jar; `expires` in Unix milliseconds, null for a session cookie. */
export interface Cookie {
  name: string;
  value: string;
  domain: string;
  path: string;
  expires: number | null;
  secure: boolean;
  httpOnly: boolean;
  hostOnly: boolean;
  sameSite: string | null;
}

/** A stored OAuth 2.0 token; times in Unix milliseconds. */
export interface Token {
  accessToken: string;
  tokenType: string;
  refreshToken: string | null;
  expiresAt: number | null;
  scope: string | null;
  idToken: string | null;
  obtainedAt: number;
}

export interface Thresholds {
  p95Ms?: number | null;
  p99Ms?: number | null;
  errorRate?: number | null;
  minRps?: number | null;
}
export interface LoadConfig {
  virtualUsers: number;
  durationSecs: number;
  maxRequests: number;
  rampUpSecs: number;
  thinkTimeMs: number;
  thresholds: Thresholds;
}
export interface LoadTick {
  elapsedSecs: number;
  activeUsers: number;
  requests: number;
  failed: number;
  rps: number;
  p50: number;
  p95: number;
  p99: number;
  avg: number;
  totalRequests: number;
  totalFailed: number;
}
export interface LatencySummary {
  min: number;
  avg: number;
  p50: number;
  p90: number;
  p95: number;
  p99: number;
  max: number;
}
export interface RequestStats {
  requestId: string;
  name: string;
  method: string;
  requests: number;
  failed: number;
  latency: LatencySummary;
}
export interface Count {
  key: string;
  count: number;
}
export interface ThresholdResult {
  name: string;
  limit: number;
  actual: number;
  passed: boolean;
}
export interface LoadReport {
  config: LoadConfig;
  startedAtMs: number;
  durationMs: number;
  stopped: boolean;
  requests: number;
  failed: number;
  iterations: number;
  rps: number;
  errorRate: number;
  bytesReceived: number;
  latency: LatencySummary;
  perRequest: RequestStats[];
  statuses: Count[];
  errors: Count[];
  timeline: LoadTick[];
  thresholds: ThresholdResult[];
  skipped: string[];
}
export type { MockStatus };
/** How the documentation page is written; `variables` are the environment's shown in it. */
export interface DocsOptions {
  theme: string;
  hideSecrets: boolean;
  includeExamples: boolean;
  variables: KeyValue[];
  generatedAt: string;
}
/** The AI assistant's key and model as far as the page reads them. */
export interface AiStatus {
  configured: boolean;
  fromEnv: boolean;
  model: string;
  /** Present when "ai.json" exists but could not be read: the defaults are in use. */
  settingsError?: string;
}

/** A command without arguments of the page's. */
type None = Record<never, never>;
type Send = { request: HttpRequest; variables: Variables; options: SendOptions };
/**
 * The collection a request comes from: whose OAuth 2.0 tokens it may use, and, for a collection
 * kept in a folder, the folder its file parts are read from and may not leave. Absent outside any.
 */
type InCollection = { collectionId?: string; collectionPath?: string };
type Cmd<A, R> = { args: A; answer: R };

export interface Commands {
  oauth2_token: Cmd<{ auth: Auth; variables: Variables; collectionId?: string }, Token | null>;
  oauth2_clear: Cmd<{ auth: Auth; variables: Variables; collectionId?: string }, null>;
  oauth2_refresh: Cmd<{ auth: Auth; variables: Variables; options: SendOptions; collectionId?: string }, Token>;
  oauth2_get_token: Cmd<{ auth: Auth; variables: Variables; options: SendOptions; collectionId?: string }, Token>;
  oauth2_submit_callback: Cmd<{ url: string }, null>;
  oauth2_cancel: Cmd<None, null>;
  send_request: Cmd<Send & InCollection, HttpResponse>;
  network_test: Cmd<{ url: string; options: SendOptions }, NetworkTestResult>;
  cert_inspect_ca: Cmd<{ path: string }, CertSummary>;
  cert_inspect_client: Cmd<{ cert: ClientCert }, CertSummary>;
  cookies_list: Cmd<None, Cookie[]>;
  cookies_save: Cmd<{ cookies: Cookie[] }, Cookie[]>;
  tray_available: Cmd<None, boolean>;
  tray_set_close_to_tray: Cmd<{ enabled: boolean }, null>;
  /** Whether a tray quit asks the page first ("quit-requested"). */
  tray_set_unsaved: Cmd<{ unsaved: boolean }, null>;
  tray_quit: Cmd<None, null>;
  write_text_file: Cmd<{ path: string; text: string; shared?: boolean }, null>;
  collection_folder_exists: Cmd<{ path: string }, boolean>;
  /** The collection's JSON text. */
  collection_folder_load: Cmd<{ path: string; opening?: boolean; base?: number }, string>;
  collection_folder_save: Cmd<{ collection: Collection; path: string }, null>;
  /** "Keep mine": the collection the folder now holds (its own requests with the given edits). */
  collection_keep_mine: Cmd<{ collection: Collection; path: string }, Collection>;
  collection_folders_watch: Cmd<{ paths: string[] }, null>;
  collection_git_status: Cmd<{ path: string }, GitStatus | null>;
  load_workspace: Cmd<None, Workspace | null>;
  save_workspace: Cmd<{ workspace: Workspace }, SaveWorkspaceAnswer>;
  run_collection: Cmd<
    {
      requests: HttpRequest[];
      variables: Variables;
      options: RunOptions;
      data?: Record<string, string>[] | null;
      iterations?: number | null;
      onResult: Channel<RequestResult>;
      contract?: string | null;
      collectionId?: string | null;
      collectionPath?: string | null;
    },
    RunReport
  >;
  check_response: Cmd<{ request: HttpRequest; response: HttpResponse; variables: Variables }, CheckResult>;
  suggest_tests: Cmd<{ response: HttpResponse }, TestSuggestions>;
  read_data_file: Cmd<{ path: string }, DataTable>;
  run_report: Cmd<{ name: string; report: RunReport; format: string }, string>;
  import_file: Cmd<{ path: string }, ImportResult>;
  import_text: Cmd<{ text: string; fileName?: string | null }, ImportResult>;
  import_curl: Cmd<{ command: string }, HttpRequest>;
  export_http: Cmd<{ requests: HttpRequest[]; variables: KeyValue[] }, string>;
  grpc_call: Cmd<Send & InCollection & { id: string; onEvent: Channel<CallEvent> }, HttpResponse>;
  grpc_send: Cmd<{ id: string; data: string; variables: Variables }, null>;
  grpc_end: Cmd<{ id: string }, null>;
  grpc_cancel: Cmd<{ id: string }, null>;
  grpc_describe: Cmd<Send & InCollection, SchemaDescription>;
  graphql_introspect: Cmd<Send & { query: string; collectionId?: string }, HttpResponse>;
  ws_connect: Cmd<Send & InCollection & { id: string; onEvent: Channel<WsEvent> }, Extract<WsEvent, { kind: 'open' }>>;
  ws_send: Cmd<{ id: string; data: string; binary: boolean; variables: Variables }, null>;
  ws_ping: Cmd<{ id: string }, null>;
  ws_close: Cmd<{ id: string; code?: number; reason?: string }, null>;
  send_streaming: Cmd<Send & InCollection & { id: string; onEvent: Channel<StreamEvent> }, HttpResponse>;
  stream_stop: Cmd<{ id: string }, null>;
  mcp_configure: Cmd<{ settings: McpSettings }, null>;
  mcp_new_token: Cmd<None, null>;
  mcp_subscribe: Cmd<{ onEvent: Channel<McpStatus> }, null>;
  mcp_answer: Cmd<{ id: number; allow: boolean; trust?: boolean }, null>;
  mcp_untrust: Cmd<{ client: string }, null>;
  mcp_clear_activity: Cmd<None, null>;
  contract_status: Cmd<
    { source: string; collectionId: string; collectionPath?: string; requests: HttpRequest[]; options: SendOptions },
    ContractStatus
  >;
  contract_check: Cmd<
    { source: string; collectionPath?: string; method: string; url: string; response: HttpResponse; options: SendOptions },
    ContractReport
  >;
  contract_accept: Cmd<{ source: string; collectionId: string; collectionPath?: string; options: SendOptions }, null>;
  contract_new_requests: Cmd<
    { source: string; collectionPath?: string; endpoints: Endpoint[]; options: SendOptions },
    HttpRequest[]
  >;
  load_test_run: Cmd<
    {
      id: string;
      requests: HttpRequest[];
      variables: Variables;
      data?: Record<string, string>[] | null;
      config: LoadConfig;
      options: SendOptions;
      onTick: Channel<LoadTick>;
      collectionId?: string;
      collectionPath?: string;
    },
    LoadReport
  >;
  load_test_stop: Cmd<{ id: string }, null>;
  load_test_html: Cmd<{ name: string; report: LoadReport }, string>;
  mock_start: Cmd<{ requests: HttpRequest[]; port: number }, MockStatus>;
  mock_stop: Cmd<None, MockStatus>;
  mock_status: Cmd<None, MockStatus>;
  mock_select: Cmd<{ key: string; exampleId: string }, MockStatus>;
  code_targets: Cmd<None, CodeTarget[]>;
  generate_code: Cmd<{ request: HttpRequest; variables: Variables; target: string; options?: SendOptions } & InCollection, string>;
  docs_html: Cmd<{ collection: Collection; options: DocsOptions; sendOptions?: SendOptions }, string>;
  leaks_scan_collection: Cmd<{ collection: Collection; scope: LeakScope }, LeakFinding[]>;
  leaks_scan_text: Cmd<{ text: string }, TextFinding[]>;
  ai_status: Cmd<None, AiStatus>;
  ai_save_settings: Cmd<{ apiKey?: string | null; model?: string | null }, AiStatus>;
  ai_generate_tests: Cmd<
    { request: HttpRequest; variables: Variables; response: HttpResponse; language?: string | null },
    TestSuggestions
  >;
  ai_explain_response: Cmd<{ request: HttpRequest; variables: Variables; response: HttpResponse; language?: string | null }, string>;
  ai_generate_request: Cmd<{ description: string; current?: HttpRequest | null; variableNames: string[] }, HttpRequest>;
  crash_record: Cmd<{ kind: string; fatal: boolean; message: string; stack: string; view?: string }, CrashReport>;
  crash_list: Cmd<None, CrashReport[]>;
  crash_discard: Cmd<{ ids: string[] }, null>;
  crash_send: Cmd<{ ids: string[] }, number>;
  /** Sets the mirrored "Send crash reports" choice when given; answers the one kept, or null. */
  crash_consent: Cmd<{ consent?: 'yes' | 'no' }, 'yes' | 'no' | null>;
  feedback_info: Cmd<None, SystemInfo>;
  feedback_send: Cmd<{ feedback: Feedback }, null>;
  update_check: Cmd<None, UpdateInfo | null>;
  update_install: Cmd<{ onEvent: Channel<UpdateEvent> }, null>;
  update_open_page: Cmd<{ url: string }, null>;
  /** The product's web service of this build, or null when the copy has none. */
  service_base: Cmd<None, string | null>;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export type MessageKind = 'info' | 'warning' | 'error';

/** How the page's web process ended before the shell loaded the page again. */
export type ReloadReason = 'crashed' | 'memory' | 'terminated';

/** The desktop shell's own operations (its permission list), apart from the core's table. */
export interface ShellCommands {
  webview_set_zoom: Cmd<{ zoom: number }, null>;
  /** Why the shell loaded this page again (its web process ended), told once; null otherwise. */
  webview_reload_reason: Cmd<None, ReloadReason | null>;
  app_version: Cmd<None, string>;
  clipboard_write_text: Cmd<{ text: string }, null>;
  clipboard_read_text: Cmd<None, string | null>;
  /** True for Yes (or OK of "okCancel"). */
  dialog_message: Cmd<{ message: string; buttons: 'ok' | 'yesNo' | 'okCancel'; title?: string; kind?: MessageKind }, boolean>;
  /** One path, several when `multiple`, null when cancelled. */
  dialog_open: Cmd<
    { multiple: boolean; directory: boolean; title?: string; defaultPath?: string; filters?: FileFilter[] },
    string | string[] | null
  >;
  dialog_save: Cmd<{ title: string; defaultPath: string; filters: FileFilter[] }, string | null>;
  opener_open_url: Cmd<{ url: string }, null>;
  /** Opens the folder that holds the path (the path itself when it is a folder). */
  opener_reveal_path: Cmd<{ path: string }, null>;
}

/** Every name the page may call: the core's commands and the shell's operations. */
export type AllCommands = Commands & ShellCommands;
export type CommandName = keyof Commands;
export type CallName = keyof AllCommands;
export type Args<K extends CallName> = AllCommands[K]['args'];
export type Answer<K extends CallName> = AllCommands[K]['answer'];

type ArgName<K extends CommandName> = Extract<keyof Args<K>, string>;
type Optional<K extends CommandName> = { [A in ArgName<K>]-?: undefined extends Args<K>[A] ? A : never }[ArgName<K>];
/** An argument as the command table lists it: "name", or "name?" when it may be left out. */
type Listed<K extends CommandName> = Exclude<ArgName<K>, Optional<K>> | `${Optional<K>}?`;

/**
 * The arguments of each command as the core's command table lists them, in its order; the
 * type makes every entry name an argument of the command, and a test holds the lists to the
 * table.
 */
export const COMMAND_ARGS = {
  oauth2_token: ['auth', 'variables', 'collectionId?'],
  oauth2_clear: ['auth', 'variables', 'collectionId?'],
  oauth2_refresh: ['auth', 'variables', 'options', 'collectionId?'],
  oauth2_get_token: ['auth', 'variables', 'options', 'collectionId?'],
  oauth2_submit_callback: ['url'],
  oauth2_cancel: [],
  send_request: ['request', 'variables', 'options', 'collectionId?', 'collectionPath?'],
  network_test: ['url', 'options'],
  cert_inspect_ca: ['path'],
  cert_inspect_client: ['cert'],
  cookies_list: [],
  cookies_save: ['cookies'],
  tray_available: [],
  tray_set_close_to_tray: ['enabled'],
  tray_set_unsaved: ['unsaved'],
  tray_quit: [],
  write_text_file: ['path', 'text', 'shared?'],
  collection_folder_exists: ['path'],
  collection_folder_load: ['path', 'opening?', 'base?'],
  collection_folder_save: ['collection', 'path'],
  collection_keep_mine: ['collection', 'path'],
  collection_folders_watch: ['paths'],
  collection_git_status: ['path'],
  load_workspace: [],
  save_workspace: ['workspace'],
  run_collection: ['requests', 'variables', 'options', 'data?', 'iterations?', 'onResult', 'contract?', 'collectionId?', 'collectionPath?'],
  check_response: ['request', 'response', 'variables'],
  suggest_tests: ['response'],
  read_data_file: ['path'],
  run_report: ['name', 'report', 'format'],
  import_file: ['path'],
  import_text: ['text', 'fileName?'],
  import_curl: ['command'],
  export_http: ['requests', 'variables'],
  grpc_call: ['id', 'request', 'variables', 'options', 'onEvent', 'collectionId?', 'collectionPath?'],
  grpc_send: ['id', 'data', 'variables'],
  grpc_end: ['id'],
  grpc_cancel: ['id'],
  grpc_describe: ['request', 'variables', 'options', 'collectionId?', 'collectionPath?'],
  graphql_introspect: ['request', 'variables', 'options', 'query', 'collectionId?'],
  ws_connect: ['id', 'request', 'variables', 'options', 'collectionId?', 'collectionPath?', 'onEvent'],
  ws_send: ['id', 'data', 'binary', 'variables'],
  ws_ping: ['id'],
  ws_close: ['id', 'code?', 'reason?'],
  send_streaming: ['id', 'request', 'variables', 'options', 'collectionId?', 'collectionPath?', 'onEvent'],
  stream_stop: ['id'],
  mcp_configure: ['settings'],
  mcp_new_token: [],
  mcp_subscribe: ['onEvent'],
  mcp_answer: ['id', 'allow', 'trust?'],
  mcp_untrust: ['client'],
  mcp_clear_activity: [],
  contract_status: ['source', 'collectionId', 'collectionPath?', 'requests', 'options'],
  contract_check: ['source', 'collectionPath?', 'method', 'url', 'response', 'options'],
  contract_accept: ['source', 'collectionId', 'collectionPath?', 'options'],
  contract_new_requests: ['source', 'collectionPath?', 'endpoints', 'options'],
  load_test_run: ['id', 'requests', 'variables', 'data?', 'config', 'options', 'onTick', 'collectionId?', 'collectionPath?'],
  load_test_stop: ['id'],
  load_test_html: ['name', 'report'],
  mock_start: ['requests', 'port'],
  mock_stop: [],
  mock_status: [],
  mock_select: ['key', 'exampleId'],
  code_targets: [],
  generate_code: ['request', 'variables', 'target', 'collectionId?', 'collectionPath?', 'options?'],
  docs_html: ['collection', 'options', 'sendOptions?'],
  leaks_scan_collection: ['collection', 'scope'],
  leaks_scan_text: ['text'],
  ai_status: [],
  ai_save_settings: ['apiKey?', 'model?'],
  ai_generate_tests: ['request', 'variables', 'response', 'language?'],
  ai_explain_response: ['request', 'variables', 'response', 'language?'],
  ai_generate_request: ['description', 'current?', 'variableNames'],
  crash_record: ['kind', 'fatal', 'message', 'stack', 'view?'],
  crash_list: [],
  crash_discard: ['ids'],
  crash_send: ['ids'],
  crash_consent: ['consent?'],
  feedback_info: [],
  feedback_send: ['feedback'],
  update_check: [],
  update_install: ['onEvent'],
  update_open_page: ['url'],
  service_base: [],
} as const satisfies { [K in CommandName]: readonly Listed<K>[] };

// Every argument of a command's type is listed too: this line stops compiling otherwise.
type Unlisted = { [K in CommandName]: Exclude<Listed<K>, (typeof COMMAND_ARGS)[K][number]> }[CommandName];
export const ALL_ARGS_LISTED: [Unlisted] extends [never] ? true : Unlisted = true;
