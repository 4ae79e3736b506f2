// The live state a tab keeps of a streamed send, a WebSocket session and a gRPC call,
// built from the messages of the commands' channels.
import type { HeaderPair, HttpResponse } from './response';

/** A message of `send_streaming`'s channel. */
type EventMessage = { kind: 'event'; event: string; data: string; id?: string; retry?: number; comment: boolean; atMs: number };

/**
 * A message of `send_streaming`'s channel. A flood comes as batches of a window's newest events,
 * with the older ones of the window counted (comments left out) and their data's bytes.
 */
export type StreamEvent =
  | { kind: 'open'; status: number; statusText: string; headers: HeaderPair[]; sentAtMs: number; traceId: string | null }
  | EventMessage
  | { kind: 'batch'; events: EventMessage[]; skipped: number; skippedBytes: number };

/** The server-sent events of a running send, without their kind. */
export type LiveEvent = Omit<EventMessage, 'kind'>;

/** The streamed-send record of a tab: the head and the events received so far. */
export interface LiveStream {
  status: number;
  statusText: string;
  headers: HeaderPair[];
  sentAtMs: number;
  events: LiveEvent[];
  /** Events dropped from the front of a very long stream. */
  dropped?: number;
  /** What the dropped events held, so the totals shown still count them. */
  droppedTotals?: { events: number; bytes: number };
}

export type Direction = 'in' | 'out';

/** A message of `ws_connect`'s channel. */
export type WsEvent =
  | {
      kind: 'open';
      url: string;
      status: number;
      headers: HeaderPair[];
      protocol: string | null;
      traceId: string | null;
      handshakeMs: number;
      atMs: number;
    }
  /** `truncated`: the core sent only the head of a very large message; `size` is the whole one. */
  | { kind: 'message'; direction: Direction; binary: boolean; data: string; size: number; atMs: number; truncated?: boolean }
  | { kind: 'ping'; direction: Direction; atMs: number }
  | { kind: 'pong'; direction: Direction; atMs: number }
  | { kind: 'closed'; code: number | null; reason: string; byClient: boolean; atMs: number }
  | { kind: 'error'; message: string; atMs: number };

export type SessionState = 'connecting' | 'open' | 'closing' | 'closed';

/** The tab's WebSocket session. */
export interface WsSession {
  id: string;
  state: SessionState;
  url: string;
  startedAt: number;
  open: Extract<WsEvent, { kind: 'open' }> | null;
  events: WsEvent[];
  error: string | null;
  /** Events dropped from the front of a very long timeline. */
  dropped?: number;
  /** What the dropped messages held, so the counters still count them. */
  droppedTotals?: WsTotals;
}

/** Messages and bytes each way. */
export interface WsTotals {
  sent: number;
  received: number;
  sentBytes: number;
  receivedBytes: number;
}

export type CallKind = 'unary' | 'serverStreaming' | 'clientStreaming' | 'bidi';

/** A message of `grpc_call`'s channel. */
export type CallEvent =
  | { kind: 'start'; url: string; path: string; call: CallKind; traceId: string | null; atMs: number }
  | { kind: 'headers'; headers: HeaderPair[]; atMs: number }
  | { kind: 'message'; direction: Direction; data: string; size: number; atMs: number }
  | { kind: 'halfClose'; atMs: number }
  | {
      kind: 'end';
      code: number;
      codeName: string;
      message: string;
      trailers: HeaderPair[];
      byClient: boolean;
      timeMs: number;
      atMs: number;
    }
  | { kind: 'error'; message: string; atMs: number };

/** The tab's gRPC call. */
export interface GrpcSession {
  id: string;
  state: 'connecting' | 'open' | 'closed';
  call: CallKind | null;
  halfClosed: boolean;
  startedAt: number;
  events: CallEvent[];
  error: string | null;
  /** Message counts over the whole call, also of events no longer kept. */
  counts?: { sent: number; sentBytes: number; received: number; receivedBytes: number };
  /** Message and error events dropped from the front of a very long call. */
  dropped?: number;
}

/**
 * How many events a tab keeps of a streamed send or of its WebSocket sessions: a stream that
 * runs for hours must not grow the page without limit. The oldest go first and are counted.
 */
export const MAX_KEPT_EVENTS = 20000;

export const NO_MESSAGES: WsTotals = { sent: 0, sentBytes: 0, received: 0, receivedBytes: 0 };

/** The counts with the messages among the events added, by direction. */
export function countMessages(from: WsTotals, events: readonly (WsEvent | CallEvent)[]): WsTotals {
  const c = { ...from };
  for (const e of events) {
    if (e.kind !== 'message') continue;
    if (e.direction === 'out') {
      c.sent += 1;
      c.sentBytes += e.size;
    } else {
      c.received += 1;
      c.receivedBytes += e.size;
    }
  }
  return c;
}

/**
 * A streamed send's answer with only its newest `max` events, the others counted in `dropped`:
 * the page keeps no more of a finished stream than of a live one (the same response when nothing is cut).
 */
export function keepNewestEvents(response: HttpResponse, max = MAX_KEPT_EVENTS): HttpResponse {
  const sse = response.sse;
  if (!sse || sse.events.length <= max) return response;
  const { events, dropped } = keepNewest(sse.events, sse.dropped ?? 0, max);
  return { ...response, sse: { ...sse, events, dropped } };
}

/** `events` cut to its newest `max`, with the number cut added to `dropped` and the cut events themselves; the same list when nothing is cut. */
export function keepNewest<T>(events: T[], dropped: number, max = MAX_KEPT_EVENTS): { events: T[]; dropped: number; cut: T[] } {
  if (events.length <= max) return { events, dropped, cut: [] };
  const at = events.length - max;
  return { events: events.slice(at), dropped: dropped + at, cut: events.slice(0, at) };
}

/**
 * The live record after one batch of `send_streaming` messages: an "open" starts a new record,
 * events join the record without their kind, and events while there is no record are dropped.
 * The record keeps its newest `max` events.
 */
export function mergeLive(live: LiveStream | null | undefined, batch: readonly StreamEvent[], max = MAX_KEPT_EVENTS): LiveStream | null {
  let next = live ?? null;
  let events: LiveEvent[] | null = null;
  for (const m of batch) {
    if (m.kind === 'open') {
      next = { status: m.status, statusText: m.statusText, headers: m.headers, sentAtMs: m.sentAtMs, events: [], dropped: 0, droppedTotals: { events: 0, bytes: 0 } };
      events = next.events;
    } else if (next) {
      if (!events) {
        events = next.events.slice();
        next = { ...next, events };
      }
      if (m.kind === 'batch') {
        // The events the core skipped never reach the list; the totals still count them.
        const totals = next.droppedTotals ?? { events: 0, bytes: 0 };
        next.droppedTotals = { events: totals.events + m.skipped, bytes: totals.bytes + m.skippedBytes };
        for (const { kind: _kind, ...event } of m.events) events.push(event);
      } else {
        const { kind: _kind, ...event } = m;
        events.push(event);
      }
    }
  }
  if (next && next.events.length > max) {
    const { events: kept, dropped, cut } = keepNewest(next.events, next.dropped ?? 0, max);
    const totals = { ...(next.droppedTotals ?? { events: 0, bytes: 0 }) };
    for (const e of cut) {
      if (!e.comment) totals.events += 1;
      totals.bytes += e.data.length;
    }
    next = { ...next, events: kept, dropped, droppedTotals: totals };
  }
  return next;
}
