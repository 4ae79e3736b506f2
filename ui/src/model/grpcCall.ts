// The pure rules of the gRPC panel: which requests are gRPC calls, the settings with their
// defaults, call kinds and their labels, method lookup, schema keys, and folding the events of
// a call into the tab's session.
import type { MethodDescription, SchemaDescription } from './grpc';
import { countMessages, NO_MESSAGES, type CallEvent, type CallKind, type GrpcSession, type WsTotals } from './realtime';
import type { WsSavedMessage } from './types';
export { NO_MESSAGES };

export const isGrpcMethod = (method: string) => method.toUpperCase() === 'GRPC';
export const isGrpcUrl = (text: string) => /^\s*grpcs?:\/\//i.test(text);

/** A request's gRPC block with every field present; fields of other versions are kept. */
export interface GrpcBlock {
  service: string;
  method: string;
  message: string;
  source: string;
  protoFiles: string[];
  importPaths: string[];
  saved: WsSavedMessage[];
  [field: string]: unknown;
}

/** The settings with every missing (or mistyped) field filled; every reader goes through it. */
export function grpcDefaults(grpc: unknown): GrpcBlock {
  const g = grpc && typeof grpc === 'object' ? (grpc as Partial<GrpcBlock>) : {};
  return {
    ...g,
    service: typeof g.service === 'string' ? g.service : '',
    method: typeof g.method === 'string' ? g.method : '',
    message: typeof g.message === 'string' ? g.message : '',
    source: typeof g.source === 'string' ? g.source : 'reflection',
    protoFiles: Array.isArray(g.protoFiles) ? g.protoFiles : [],
    importPaths: Array.isArray(g.importPaths) ? g.importPaths : [],
    saved: Array.isArray(g.saved) ? g.saved : [],
  };
}

export function callKind(m: Pick<MethodDescription, 'clientStreaming' | 'serverStreaming'>): CallKind {
  if (m.clientStreaming && m.serverStreaming) return 'bidi';
  if (m.clientStreaming) return 'clientStreaming';
  return m.serverStreaming ? 'serverStreaming' : 'unary';
}

export const CALL_KIND_LABELS: Record<CallKind, string> = {
  unary: 'Unary',
  serverStreaming: 'Server stream',
  clientStreaming: 'Client stream',
  bidi: 'Bidirectional',
};

/** Whether the request stream stays open for more messages. */
export const clientStreams = (kind: CallKind | null) => kind === 'clientStreaming' || kind === 'bidi';

export function findGrpcMethod(schema: SchemaDescription | null | undefined, s: Pick<GrpcBlock, 'service' | 'method'>): MethodDescription | undefined {
  return schema?.services.find((x) => x.name === s.service)?.methods.find((m) => m.name === s.method);
}

export const shortName = (full: string) => full.slice(full.lastIndexOf('.') + 1);

/** The key of a schema in the page's store: by file set, or by the endpoint for reflection. */
export function schemaKey(endpoint: string, s: Pick<GrpcBlock, 'source' | 'protoFiles' | 'importPaths'>): string {
  if (s.source === 'proto') return `proto|${s.protoFiles.join(',')}|${s.importPaths.join(',')}`;
  return `reflect|${endpoint.trim()}`;
}

/** Whether `grpc_describe` has something to work on: .proto files, or a server to ask. */
export function canDescribe(endpoint: string, s: Pick<GrpcBlock, 'source' | 'protoFiles'>): boolean {
  return s.source === 'proto' ? s.protoFiles.length > 0 : endpoint.trim() !== '';
}

/**
 * A call that streams for hours must not grow the page without bound: a session keeps at most
 * this many message and error events, the oldest going first; the start, headers, half-close
 * and end events always stay, and the counts stay exact.
 */
export const MAX_CALL_EVENTS = 10000;

export type MessageCounts = WsTotals;

/** The counts of a session's messages; kept in the session once events are dropped. */
export function messageCounts(session: Pick<GrpcSession, 'events' | 'counts'>): MessageCounts {
  if (session.counts) return session.counts;
  return countMessages(NO_MESSAGES, session.events);
}

const droppable = (e: CallEvent) => e.kind === 'message' || e.kind === 'error';

/** A new session with the events appended: "start" opens it and fixes the kind, "halfClose" closes the request side, "end" closes it. */
export function applyCallEvents(session: GrpcSession, events: readonly CallEvent[], limit = MAX_CALL_EVENTS): GrpcSession {
  const counts = countMessages(messageCounts(session), events);
  let all = session.events.concat(events);
  let dropped = session.dropped ?? 0;
  let kept = 0;
  for (const e of all) if (droppable(e)) kept += 1;
  if (kept > limit) {
    let over = kept - limit;
    dropped += over;
    all = all.filter((e) => !(droppable(e) && over-- > 0));
  }
  let next: GrpcSession = { ...session, events: all, counts, dropped };
  for (const e of events) {
    if (e.kind === 'start') next = { ...next, state: 'open', call: e.call };
    else if (e.kind === 'halfClose') next = { ...next, halfClosed: true };
    else if (e.kind === 'end') next = { ...next, state: 'closed' };
  }
  return next;
}

/** Every run of white space as one blank. */
export const flat = (text: string) => text.replace(/\s+/g, ' ');

/**
 * The JSON text with two-space indentation, every number and string kept as written (a 64-bit
 * id written as a number would lose digits through a parse and write); null when not JSON.
 */
export function beautifyJson(text: string): string | null {
  try {
    JSON.parse(text);
  } catch {
    return null;
  }
  const out: string[] = [];
  let depth = 0;
  const line = () => out.push('\n', '  '.repeat(depth));
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out.push(text.slice(i, j + 1));
      i = j;
    } else if (ch === '{' || ch === '[') {
      const close = ch === '{' ? '}' : ']';
      const next = /\S/.exec(text.slice(i + 1))?.[0];
      if (next === close) {
        out.push(ch, close);
        i = text.indexOf(close, i + 1);
      } else {
        out.push(ch);
        depth += 1;
        line();
      }
    } else if (ch === '}' || ch === ']') {
      depth -= 1;
      line();
      out.push(ch);
    } else if (ch === ',') {
      out.push(',');
      line();
    } else if (ch === ':') out.push(': ');
    else if (!/\s/.test(ch)) out.push(ch);
  }
  return out.join('');
}
