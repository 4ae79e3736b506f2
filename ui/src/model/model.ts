// Constructors and small pure operations on the workspace records. None of them changes
// its inputs.
import type { Collection, Environment, Folder, HttpRequest, KeyValue, Workspace } from './types';

/** The plain HTTP methods offered by the request editor, in order. */
export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;

/** The most history entries kept. */
export const HISTORY_LIMIT = 100;

/** A random version-4 UUID from the platform's cryptographic source. */
export function newId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function defaultWorkspace(): Workspace {
  return {
    version: 1,
    collections: [],
    history: [],
    environments: [],
    activeEnvironmentId: null,
    options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
  };
}

export function newRequest(fields: Partial<HttpRequest> = {}): HttpRequest {
  return {
    id: newId(),
    name: '',
    method: 'GET',
    url: '',
    params: [],
    headers: [],
    body: { type: 'none' },
    auth: { type: 'inherit' },
    ...fields,
  };
}

export function newCollection(name: string): Collection {
  return { id: newId(), name, requests: [] };
}

export function newFolder(name: string, parentId: string | null): Folder {
  return { id: newId(), name, parentId, auth: { type: 'inherit' }, headers: [] };
}

export function newEnvironment(name: string): Environment {
  return { id: newId(), name, variables: [] };
}

export function blankRow(): KeyValue {
  return { key: '', value: '', enabled: true };
}

/** A row counts unless it is explicitly disabled. */
export function isEnabled(row: { enabled?: boolean }): boolean {
  return row.enabled !== false;
}

/**
 * The enabled variable rows with a key of an environment or collection, name to value; a
 * later row wins. A folder-backed collection's secrets are rows named "secret:<name>".
 */
export function environmentValues(source: { variables?: KeyValue[] } | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of source?.variables ?? []) if (isEnabled(row) && row.key !== '') out[row.key] = row.value;
  return out;
}

export function displayName(request: Pick<HttpRequest, 'name' | 'url'>): string {
  if (request.name !== '') return request.name;
  if (request.url !== '') return request.url.replace(/^https?:\/\//, '');
  return 'Untitled request';
}

/**
 * The status a history entry shows: "ERR" without one; a gRPC call that ended OK reads "OK" (its
 * answer's status 200 stands for gRPC code 0 and nothing else), where a number would read as an
 * HTTP answer; any other status as its number.
 */
export function historyStatusText(method: string, status: number | null | undefined): string {
  if (status === null || status === undefined) return 'ERR';
  return status === 200 && method.toUpperCase() === 'GRPC' ? 'OK' : String(status);
}

/**
 * A name as the start of a file name: each run of characters other than letters, digits, "_",
 * "." and "-" becomes one "-", hyphens never stand two in a row or at either end, and an empty
 * result gives `fallback`. "My API - v2 (beta)" gives "My-API-v2-beta".
 */
export function fileNameBase(name: string, fallback: string): string {
  const base = name.replace(/[^\p{L}\p{N}_.-]+/gu, '-').replace(/-{2,}/g, '-').replace(/^-+|-+$/g, '');
  return base === '' ? fallback : base;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

/** A deep copy of a JSON record. */
export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}
