// What the contract commands answer, a collection's spec status and its drift, and the rules
// the contract flows share.
import type { Collection, Folder, HttpRequest, SendOptions } from './types';

export interface Endpoint {
  method: string;
  path: string;
  operationId?: string;
  summary?: string;
}

export interface DriftChange {
  method: string;
  path: string;
  message: string;
  breaking: boolean;
}

export interface Drift {
  from: string;
  to: string;
  added: Endpoint[];
  removed: Endpoint[];
  changes: DriftChange[];
  breaking: number;
}

export interface AffectedRequest {
  requestId: string;
  name: string;
  method: string;
  path: string;
  removed: boolean;
  breaking: boolean;
}

export interface ContractStatus {
  spec: string;
  endpoints: number;
  uncovered: Endpoint[];
  drift: Drift | null;
  affected: AffectedRequest[];
  acceptedAtMs: number;
}

export function contractArgs(c: Collection, options: SendOptions) {
  return { source: c.contract ?? '', ...(c.path ? { collectionPath: c.path } : {}), options };
}

export function withNewRequests(collection: Collection, requests: HttpRequest[], newId: () => string, date: string): Collection {
  if (requests.length === 0) return collection;
  const folder: Folder = { id: newId(), name: `From spec · ${date}`, parentId: null, auth: { type: 'inherit' }, headers: [] };
  return {
    ...collection,
    folders: [...(collection.folders ?? []), folder],
    requests: [...collection.requests, ...requests.map((r) => ({ ...r, id: newId(), folderId: folder.id }))],
  };
}
