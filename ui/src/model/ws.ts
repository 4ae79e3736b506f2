// A WebSocket request's settings with their defaults and the folding of a session's events.
import { countMessages, keepNewest, MAX_KEPT_EVENTS, NO_MESSAGES, type WsEvent, type WsSession, type WsTotals } from './realtime';
import type { WsSavedMessage, WsSettings } from './types';

/** The name of a message saved from the timeline: its first 28 characters, no mark. */
export function timelineMessageName(text: string): string {
  return text.trim().replace(/\s+/g, ' ').slice(0, 28) || 'Message';
}

export const isWebSocketMethod = (method: string) => method.toUpperCase() === 'WS';
export const isWebSocketUrl = (text: string) => /^\s*wss?:\/\//i.test(text);

export interface WsBlock {
  message: string;
  format: string;
  saved: WsSavedMessage[];
}

export function wsSettingsOf(ws: WsSettings | null | undefined): WsBlock {
  return { message: ws?.message ?? '', format: ws?.format ?? 'text', saved: ws?.saved ?? [] };
}

/**
 * What `ws_connect`'s channel carries: single events, and during a flood one batch per window
 * with the window's newest events and the exact counts of the older ones it left out.
 */
export type WsBatch = { kind: 'batch'; events: WsEvent[]; skipped: number; skippedTotals: WsTotals };
export type WsChannelMessage = WsEvent | WsBatch;

const addTotals = (a: WsTotals, b: WsTotals): WsTotals => ({
  sent: a.sent + b.sent,
  sentBytes: a.sentBytes + b.sentBytes,
  received: a.received + b.received,
  receivedBytes: a.receivedBytes + b.receivedBytes,
});

/**
 * The session after a batch of its channel's messages: "open" opens it, "closed" closes it; it
 * keeps its newest `max` events, and counts the rest (also those a batch left out) in `dropped`
 * and `droppedTotals`.
 */
export function applyWsEvents(session: WsSession, messages: readonly WsChannelMessage[], max = MAX_KEPT_EVENTS): WsSession {
  const events: WsEvent[] = [];
  let skipped = 0;
  let skippedTotals = NO_MESSAGES;
  for (const m of messages) {
    if (m.kind !== 'batch') {
      events.push(m);
      continue;
    }
    for (const e of m.events) events.push(e);
    skipped += m.skipped;
    skippedTotals = addTotals(skippedTotals, m.skippedTotals);
  }
  const { events: kept, dropped, cut } = keepNewest(session.events.concat(events), (session.dropped ?? 0) + skipped, max);
  let next: WsSession = { ...session, events: kept, dropped };
  if (cut.length > 0 || skipped > 0) next.droppedTotals = countMessages(addTotals(session.droppedTotals ?? NO_MESSAGES, skippedTotals), cut);
  for (const e of events) {
    if (e.kind === 'open') next = { ...next, state: 'open', open: e, url: e.url };
    else if (e.kind === 'closed') next = { ...next, state: 'closed' };
  }
  return next;
}
