// The working copy of one open request with the state of its last send; never stored.
import { newId, newRequest } from './model';
import type { GrpcSession, LiveStream, WsSession } from './realtime';
import type { HttpResponse, NetworkLog } from './response';
import type { Assertion, HttpRequest, JsonObject } from './types';

export interface AssertionResult {
  assertion: Assertion;
  passed: boolean;
  actual?: string | null;
  message: string;
}

/** What `check_response` answered for the tab's response. */
export interface CheckResult {
  variables: Record<string, string>;
  assertions: AssertionResult[];
}

export interface ContractIssue {
  path: string;
  kind: string;
  severity: 'error' | 'warning' | 'info';
  expected: string;
  actual: string;
  message: string;
  count: number;
}

export interface ContractReport {
  spec: string;
  operation?: JsonObject | null;
  response?: string | null;
  bodyChecked: boolean;
  issues: ContractIssue[];
  errors: number;
  warnings: number;
  infos: number;
}

/** A response kept beside the current one for comparison. */
export interface PinnedResponse {
  label: string;
  response: HttpResponse;
}

export interface TabSource {
  collectionId: string;
  requestId: string;
}

export interface Tab {
  id: string;
  request: HttpRequest;
  source: TabSource | null;
  dirty: boolean;
  response: HttpResponse | null;
  error: string | null;
  errorTimeline?: NetworkLog | null;
  loading: boolean;
  live?: LiveStream | null;
  ws?: WsSession;
  grpc?: GrpcSession;
  checks?: CheckResult | null;
  /** Why `check_response` failed for the response shown; the response stays. */
  checksError?: string | null;
  pinned?: PinnedResponse | null;
  responseLabel?: string | null;
  contract?: { report: ContractReport | null; error: string | null } | null;
  diskChanged?: boolean;
}

export function newTab(request?: HttpRequest, source: TabSource | null = null): Tab {
  return { id: newId(), request: request ?? newRequest(), source, dirty: false, loading: false, response: null, error: null };
}

/** Merges a patch into the tab with that id; an unknown id changes nothing. */
export function patchTab(tabs: Tab[], id: string, patch: Partial<Tab>): Tab[] {
  return tabs.some((t) => t.id === id) ? tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) : tabs;
}
