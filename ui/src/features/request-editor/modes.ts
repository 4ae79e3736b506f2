// What the request editor shows for a request: its mode, the tab row with counters, the tab
// that a chosen id falls back to, and what typing a URL does to the request.
import { METHODS, isEnabled } from '../../model/model';
import type { HttpRequest, KeyValue } from '../../model/types';
import { grpcDefaults, isGrpcUrl } from '../grpc';
import { applyUrl } from '../../model/url';

export type EditorMode = 'http' | 'ws' | 'grpc';

export function editorMode(method: string): EditorMode {
  const m = method.toUpperCase();
  return m === 'WS' ? 'ws' : m === 'GRPC' ? 'grpc' : 'http';
}

export type TabId = 'params' | 'headers' | 'body' | 'auth' | 'vars' | 'tests' | 'examples' | 'docs' | 'message' | 'schema';

export const HTTP_TABS: readonly TabId[] = ['params', 'headers', 'body', 'auth', 'vars', 'tests', 'examples', 'docs'];
export const WS_TABS: readonly TabId[] = ['message', 'params', 'headers', 'auth', 'docs'];
export const GRPC_TABS: readonly TabId[] = ['message', 'schema', 'headers', 'auth', 'vars', 'tests', 'docs'];

const TABS: Record<EditorMode, readonly TabId[]> = { http: HTTP_TABS, ws: WS_TABS, grpc: GRPC_TABS };

export function tabsOf(mode: EditorMode): readonly TabId[] {
  return TABS[mode];
}

/** The tab shown for the chosen id; the chosen id itself stays, so it returns with its mode. */
export function shownTab(chosen: TabId, mode: EditorMode): TabId {
  if (mode === 'http') return chosen === 'message' || chosen === 'schema' ? 'params' : chosen;
  return TABS[mode].includes(chosen) ? chosen : 'message';
}

const WS_URL = /^\s*wss?:\/\//i;

/** The request after the URL field changed to `text` in `mode`. */
export function typedUrl(request: HttpRequest, text: string, mode: EditorMode): HttpRequest {
  // The gRPC field shows the query as plain text: it is kept as typed.
  if (mode === 'grpc') return { ...request, url: text, params: [] };
  if (mode !== 'ws' && WS_URL.test(text)) return { ...applyUrl(request, text), method: 'WS' };
  if (isGrpcUrl(text)) return { ...request, url: text, params: [], method: 'GRPC', grpc: grpcDefaults(request.grpc) };
  return applyUrl(request, text);
}

const countRows = (rows: KeyValue[] | undefined) => (rows ?? []).filter((r) => isEnabled(r) && r.key !== '').length;

function count(label: string, n: number): string {
  return n > 0 ? `${label} (${n})` : label;
}

function mark(label: string, on: boolean): string {
  return on ? `${label} •` : label;
}

type Row = { enabled?: boolean; variable?: unknown };

export function tabLabel(id: TabId, request: HttpRequest, mode: EditorMode): string {
  switch (id) {
    case 'params':
      return count('Params', countRows(request.params));
    case 'headers':
      return count(mode === 'grpc' ? 'Metadata' : 'Headers', countRows(request.headers));
    case 'body':
      return mark('Body', request.body.type !== 'none');
    case 'auth':
      return mark('Auth', request.auth.type !== 'none' && request.auth.type !== 'inherit');
    case 'vars':
      return count('Vars', ((request.extract ?? []) as Row[]).filter((x) => isEnabled(x) && typeof x.variable === 'string' && x.variable !== '').length);
    case 'tests':
      return count('Tests', ((request.assertions ?? []) as Row[]).filter((x) => isEnabled(x)).length);
    case 'examples':
      return count('Examples', (request.examples ?? []).length);
    case 'docs':
      return mark('Docs', (request.description ?? '').trim() !== '');
    case 'message':
      return 'Message';
    case 'schema':
      return grpcDefaults(request.grpc).source === 'proto' ? 'Schema · proto' : 'Schema';
  }
}

/** Whether the method control is the drop-down: a known method (exact) or WS/GRPC in any case. */
export function methodIsListed(method: string): boolean {
  return (METHODS as readonly string[]).includes(method) || editorMode(method) !== 'http';
}
