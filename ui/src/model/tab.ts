// The working copy of one open request with the state of its last send; never stored.
import { newId, newRequest } from './model';
import type { HttpRequest } from './types';

export interface TabSource {
  collectionId: string;
  requestId: string;
}

export interface Tab {
  id: string;
  request: HttpRequest;
  source: TabSource | null;
  dirty: boolean;
  response: Record<string, unknown> | null;
  error: string | null;
  errorTimeline?: unknown;
  loading: boolean;
  live?: unknown;
  ws?: { id?: string; [field: string]: unknown };
  grpc?: { id?: string; [field: string]: unknown };
  checks?: unknown;
  pinned?: unknown;
  responseLabel?: string | null;
  contract?: unknown;
  diskChanged?: boolean;
}

export function newTab(request?: HttpRequest, source: TabSource | null = null): Tab {
  return { id: newId(), request: request ?? newRequest(), source, dirty: false, loading: false, response: null, error: null };
}

/** Merges a patch into the tab with that id; an unknown id changes nothing. */
export function patchTab(tabs: Tab[], id: string, patch: Partial<Tab>): Tab[] {
  return tabs.some((t) => t.id === id) ? tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) : tabs;
}
