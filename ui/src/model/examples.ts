// The saved response examples of a request: labels, templates, and conversion from and to
// responses. The mock server and the docs serve them; the core has the same default rule.
import type { HttpResponse } from './response';
import type { Collection, HttpRequest, MockExample } from './types';
import { newId } from './model';

export const STATUS_TEXT: Readonly<Record<number, string>> = {
  200: 'OK', 201: 'Created', 202: 'Accepted', 204: 'No Content', 301: 'Moved Permanently', 302: 'Found',
  304: 'Not Modified', 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found',
  405: 'Method Not Allowed', 409: 'Conflict', 410: 'Gone', 415: 'Unsupported Media Type', 422: 'Unprocessable Entity',
  429: 'Too Many Requests', 500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway',
  503: 'Service Unavailable', 504: 'Gateway Timeout',
};

export function statusText(status: number): string {
  return STATUS_TEXT[status] ?? '';
}

export interface ExampleTemplate {
  status: number;
  label: string;
  hint: string;
  body: string;
}

const pretty = (v: unknown) => JSON.stringify(v, null, 2);

export const EXAMPLE_TEMPLATES: readonly ExampleTemplate[] = [
  { status: 200, label: '200 OK', hint: 'Success', body: pretty({ id: '{{id}}', name: 'Ann', createdAt: '2026-01-01T00:00:00Z' }) },
  { status: 201, label: '201 Created', hint: 'Resource created', body: pretty({ id: '{{id}}', status: 'created' }) },
  { status: 204, label: '204 No Content', hint: 'Empty success', body: '' },
  { status: 400, label: '400 Bad Request', hint: 'Validation error', body: pretty({ error: 'bad_request', message: 'name is required', fields: { name: 'required' } }) },
  { status: 401, label: '401 Unauthorized', hint: 'Missing or expired token', body: pretty({ error: 'unauthorized', message: 'Token expired' }) },
  { status: 403, label: '403 Forbidden', hint: 'No permission', body: pretty({ error: 'forbidden', message: 'You cannot access this resource' }) },
  { status: 404, label: '404 Not Found', hint: 'Unknown id', body: pretty({ error: 'not_found', message: 'No item with id {{id}}' }) },
  { status: 429, label: '429 Too Many Requests', hint: 'Rate limited', body: pretty({ error: 'rate_limited', retryAfter: 30 }) },
  { status: 500, label: '500 Internal Server Error', hint: 'Server crash', body: pretty({ error: 'internal', message: 'Something went wrong', traceId: '{{$guid}}' }) },
  { status: 503, label: '503 Service Unavailable', hint: 'Down for maintenance', body: pretty({ error: 'unavailable', message: 'Try again later' }) },
];

export interface MockExampleInfo {
  id: string;
  name: string;
  status: number;
}

export interface MockRoute {
  method: string;
  path: string;
  name: string;
  key: string;
  examples: MockExampleInfo[];
  selected: string | null;
}

export interface MockHit {
  at: number;
  method: string;
  path: string;
  status: number;
  matched: string | null;
  example: string | null;
  /** What the server says besides: e.g. that it left out the CORS headers for a page of another site. */
  note?: string;
}

export interface MockStatus {
  running: boolean;
  url: string | null;
  routes: MockRoute[];
  hits: MockHit[];
}

export const EMPTY_MOCK_STATUS: MockStatus = { running: false, url: null, routes: [], hits: [] };

export function exampleLabel(example: MockExample): string {
  const name = example.name.trim();
  return name !== '' ? name : `${example.status} ${statusText(example.status)}`.trim();
}

export type StatusTone = 'ok' | 'redirect' | 'warn' | 'fail';

export function statusTone(status: number): StatusTone {
  if (status < 300) return 'ok';
  if (status < 400) return 'redirect';
  if (status < 500) return 'warn';
  return 'fail';
}

export function defaultExample(request: HttpRequest): MockExample | null {
  const list = request.examples ?? [];
  return (
    list.find((e) => request.mockExample != null && e.id === request.mockExample) ??
    list.find((e) => e.status >= 200 && e.status <= 299) ??
    list[0] ??
    null
  );
}

export function exampleFromTemplate(t: ExampleTemplate): MockExample {
  return {
    id: newId(),
    name: t.label.replace(/^[\d\s]+/, ''),
    status: t.status,
    body: t.body,
    headers: t.body !== '' ? [{ key: 'Content-Type', value: 'application/json', enabled: true }] : [],
    delayMs: 0,
  };
}

export function uniqueExampleName(name: string, examples: readonly MockExample[]): string {
  const taken = new Set(examples.map((e) => e.name.toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} ${n}`.toLowerCase())) return `${name} ${n}`;
}

const KEPT_HEADERS = new Set(['content-type', 'location', 'set-cookie', 'cache-control', 'etag', 'retry-after', 'www-authenticate']);
const DROPPED_HEADERS = new Set(['x-mocked-by', 'x-mock-example', 'x-request-id']);

function keptHeader(name: string): boolean {
  const n = name.toLowerCase();
  if (DROPPED_HEADERS.has(n)) return false;
  return KEPT_HEADERS.has(n) || n.startsWith('x-');
}

/** Two-space JSON when the text parses as JSON, else null. */
export function formatJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

export function exampleFromResponse(response: HttpResponse, request: HttpRequest): MockExample {
  const text = statusText(response.status);
  const body = response.bodyIsBase64 ? '' : (formatJson(response.body) ?? response.body);
  const b = request.body;
  const sent = b.type === 'json' || b.type === 'raw' ? b.content.trim() : '';
  return {
    id: newId(),
    name: uniqueExampleName(text !== '' ? text : `Status ${response.status}`, request.examples ?? []),
    status: response.status,
    headers: response.headers.filter(([k]) => keptHeader(k)).map(([key, value]) => ({ key, value, enabled: true })),
    body,
    delayMs: 0,
    requestBody: sent !== '' ? sent : null,
  };
}

export function exampleAsResponse(example: MockExample): HttpResponse {
  const body = example.body ?? '';
  return {
    status: example.status,
    statusText: statusText(example.status),
    headers: (example.headers ?? []).filter((h) => h.enabled !== false && h.key !== '').map((h) => [h.key, h.value]),
    body,
    bodyIsBase64: false,
    sizeBytes: new TextEncoder().encode(body).length,
    timeMs: example.delayMs ?? 0,
    finalUrl: '',
  };
}

export function countExamples(collection: Collection): number {
  return collection.requests.reduce((n, r) => n + (r.examples ?? []).length, 0);
}
