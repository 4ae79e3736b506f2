// The records the front end keeps in its workspace, as they travel to and from the core
// (camelCase JSON).
import type { ProxySettings, TlsSettings } from './network';

export interface KeyValue {
  key: string;
  value: string;
  /** True when absent. */
  enabled?: boolean;
}

export interface FormField {
  key: string;
  value: string;
  isFile?: boolean;
  enabled?: boolean;
}

export type Body =
  | { type: 'none' }
  | { type: 'json'; content: string }
  | { type: 'raw'; content: string; content_type?: string | null }
  | { type: 'formUrlEncoded'; fields: KeyValue[] }
  | { type: 'multipart'; fields: FormField[] }
  | { type: 'graphql'; query: string; variables: string; operationName?: string | null };

/** Auth tagged by `type`; the fields of each scheme belong to the auth editor. */
export type Auth = { type: string; [field: string]: Json };

export interface MockExample {
  id: string;
  name: string;
  status: number;
  headers?: KeyValue[];
  body?: string;
  delayMs?: number;
  requestBody?: string | null;
  /** Markdown; shown in the docs. */
  description?: string;
}

/** A JSON value as it travels between the page and the core. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export type ValueSource = 'body' | 'header' | 'status' | 'time' | 'size' | string;
export type AssertionOp =
  | 'eq' | 'ne' | 'lt' | 'lte' | 'gt' | 'gte' | 'contains' | 'notContains' | 'exists' | 'notExists' | 'matches';

export interface Assertion {
  source?: ValueSource;
  path?: string;
  op: AssertionOp;
  expected?: string;
  enabled?: boolean;
}

export interface Extraction {
  variable: string;
  source?: ValueSource;
  path?: string;
  enabled?: boolean;
}

export interface WsSavedMessage {
  id: string;
  name: string;
  body: string;
  format?: string;
}

/** The WebSocket block of a request. */
export interface WsSettings {
  message?: string;
  format?: 'text' | 'json' | 'binary' | string;
  saved?: WsSavedMessage[];
}

export interface GrpcSettings {
  service?: string;
  method?: string;
  message?: string;
  /** "reflection" or "proto"; a stored workspace may hold any text. */
  source?: string;
  protoFiles?: string[];
  importPaths?: string[];
  saved?: WsSavedMessage[];
}

export interface HttpRequest {
  id: string;
  name: string;
  method: string;
  url: string;
  params: KeyValue[];
  headers: KeyValue[];
  body: Body;
  auth: Auth;
  folderId?: string | null;
  extract?: Extraction[];
  assertions?: Assertion[];
  examples?: MockExample[];
  mockExample?: string | null;
  description?: string;
  ws?: WsSettings;
  grpc?: GrpcSettings;
  /** Legacy mock block of old workspaces, migrated at load and never written. */
  mock?: { status?: number; headers?: KeyValue[]; body?: string; delayMs?: number } | null;
}

export interface Folder {
  id: string;
  name: string;
  parentId?: string | null;
  auth: Auth;
  headers: KeyValue[];
  description?: string;
}

export interface Collection {
  id: string;
  name: string;
  requests: HttpRequest[];
  folders?: Folder[];
  auth?: Auth;
  headers?: KeyValue[];
  variables?: KeyValue[];
  description?: string;
  /** The OpenAPI source, absent when none. */
  contract?: string;
  /** Folder on disk holding the collection (folder-backed). */
  path?: string;
  /** Why the folder could not be read at the last load or reload. */
  error?: string;
  /** Files of the folder refused unread at the last load (links out of it, devices, oversized). */
  fileErrors?: string[];
  /** Which copy the core handed out that this one derives from; handed back with every save. */
  folderBase?: number;
  /** Edits the folder had not accepted yet, offered back with the copy (kept from an earlier run). */
  pendingEdits?: number;
  /**
   * Kept edits made against what the folder holds no more (another program changed those requests
   * since): the folder's version is the collection's; `requests` are the user's versions, `count`
   * every such edit (deletions and the collection's own fields too). Handed over once, at load.
   */
  staleEdits?: { requests: HttpRequest[]; count: number };
}

export type EnvColor = 'red' | 'orange' | 'yellow' | 'green' | 'teal' | 'blue' | 'purple' | 'gray';

export interface Environment {
  id: string;
  name: string;
  variables: KeyValue[];
  color?: EnvColor | null;
  protected?: boolean;
}

export interface HistoryEntry {
  id: string;
  at: number;
  request: HttpRequest;
  status: number | null;
  timeMs: number | null;
}

/** The send options; `proxy` and `tls` belong to the network settings. */
export interface SendOptions {
  timeoutMs?: number;
  followRedirects?: boolean;
  verifyTls?: boolean;
  trace?: boolean;
  cookies?: boolean;
  /** Members may be missing in a hand-written or older workspace. */
  proxy?: Partial<ProxySettings>;
  tls?: Partial<TlsSettings>;
  /** The setting "Allow files outside the collection folder" (Settings, Requests); off when absent. */
  allowFilesOutsideCollection?: boolean;
}

export interface Workspace {
  version: number;
  collections: Collection[];
  history: HistoryEntry[];
  environments: Environment[];
  activeEnvironmentId: string | null;
  options: SendOptions;
  /** The number of the last agent's edit ("mcp-change") this value holds; the core's saves lay
   * the ones after it over what the page hands (an event may arrive while a save is on its way). */
  agentSeen?: number;
}
