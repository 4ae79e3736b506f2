// What the response diff compares: the canonical body and the status and header text.
import { sortedJson } from '../../ui-kit/code';

/** The fields of a response (or of a response-like record built from an example) that a diff reads. */
export interface ComparedResponse {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  bodyIsBase64: boolean;
  sizeBytes: number;
  timeMs: number;
}

/** Headers that differ on every exchange and say nothing about the answer. */
const VOLATILE_HEADERS = new Set(['date', 'age', 'x-request-id', 'x-amzn-trace-id', 'cf-ray', 'report-to', 'nel', 'etag']);

/** A base64 body as its size; JSON with sorted keys and two-space indentation; else the body. */
export function canonicalBody(r: ComparedResponse, sorted: (text: string) => string | null = sortedJson): string {
  if (r.bodyIsBase64) return `<binary, ${r.sizeBytes} bytes>`;
  return sorted(r.body) ?? r.body;
}

export function statusAndHeaderText(r: ComparedResponse): string {
  const headers = r.headers
    .filter(([name]) => !VOLATILE_HEADERS.has(name.toLowerCase()))
    .map(([name, value]) => `${name.toLowerCase()}: ${value}`)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [`${r.status} ${r.statusText}`, ...headers].join('\n');
}
