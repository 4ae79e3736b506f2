// The working copy of one open request with the state of its last send; never stored.
import { newId, newRequest } from './model';
import type { GrpcSession, WsSession } from './realtime';
import type { HttpResponse } from './response';
import { IDLE, sendView, type SendState, type SendView } from './send';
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

/** The contract check of the response shown: a report, its failure, or neither while it runs. */
export interface ContractResult {
  report: ContractReport | null;
  error: string | null;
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

/**
 * What a tab keeps. Its send, WebSocket session and gRPC call are slices of the tab itself
 * (`send`, `ws`, `grpc`), so they go with it when it closes; only the ids of running sends are
 * kept beside it, keyed by tab id (`RootStore.sendIds`).
 */
export interface TabRecord {
  id: string;
  request: HttpRequest;
  source: TabSource | null;
  dirty: boolean;
  send: SendState;
  ws?: WsSession;
  grpc?: GrpcSession;
  pinned?: PinnedResponse | null;
  diskChanged?: boolean;
  /**
   * The request last saved into the workspace (Ctrl+S) while the core has not said it holds it
   * durably: the tab shows unsaved, though closing it asks nothing (the workspace holds the edit,
   * and the autosave writes it).
   */
  saving?: HttpRequest;
}

/**
 * A tab as everyone reads it: its record with the flat reading of its send beside it. The flat
 * fields are never written: `withSend` sets the send and derives them again.
 */
export type Tab = TabRecord & Readonly<SendView>;

/** What a change of a tab may set: anything but the derived fields. */
export type TabPatch = Partial<TabRecord>;

/** The tab with a new send, its flat reading derived again. */
export function withSend<T extends Omit<TabRecord, 'send'>>(tab: T, send: SendState): T & { send: SendState } & SendView {
  return { ...tab, send, ...sendView(send) };
}

export function newTab(request?: HttpRequest, source: TabSource | null = null): Tab {
  return withSend({ id: newId(), request: request ?? newRequest(), source, dirty: false }, IDLE);
}

/** The patch merged into a tab; a new send derives the flat fields again. */
export function patched(tab: Tab, patch: TabPatch): Tab {
  return patch.send ? withSend({ ...tab, ...patch }, patch.send) : { ...tab, ...patch };
}

/** Merges a patch into the tab with that id; an unknown id changes nothing. */
export function patchTab(tabs: Tab[], id: string, patch: TabPatch): Tab[] {
  return tabs.some((t) => t.id === id) ? tabs.map((t) => (t.id === id ? patched(t, patch) : t)) : tabs;
}

/** Bodies from this many characters on count as large: worth a collection once nothing holds them. */
export const LARGE_BODY = 1_000_000;

/** The large answers the tabs hold, shown or pinned. */
export function largeAnswers(tabs: readonly Tab[]): HttpResponse[] {
  const out: HttpResponse[] = [];
  for (const t of tabs) {
    if (t.response && t.response.body.length >= LARGE_BODY) out.push(t.response);
    if (t.pinned && t.pinned.response.body.length >= LARGE_BODY) out.push(t.pinned.response);
  }
  return out;
}

/** Whether `next` no longer holds a large answer that `before` held. */
export function droppedLarge(before: readonly Tab[], next: readonly Tab[]): boolean {
  const held = largeAnswers(before);
  if (held.length === 0) return false;
  const kept = new Set(largeAnswers(next));
  return held.some((r) => !kept.has(r));
}

/** The active tab: the one with that id, else the first; the one rule every action and view follows. */
export function activeTabOf(tabs: Tab[], activeId: string): Tab | undefined {
  return tabs.find((t) => t.id === activeId) ?? tabs[0];
}
