// A WebSocket request's settings with their defaults and the folding of a session's events.
import { countMessages, keepNewest, MAX_KEPT_EVENTS, NO_MESSAGES, type WsEvent, type WsSession } from './realtime';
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

/** The session after a batch of its events: "open" opens it, "closed" closes it; it keeps its newest `max` events. */
export function applyWsEvents(session: WsSession, events: readonly WsEvent[], max = MAX_KEPT_EVENTS): WsSession {
  const { events: kept, dropped, cut } = keepNewest(session.events.concat(events), session.dropped ?? 0, max);
  let next: WsSession = { ...session, events: kept, dropped };
  if (cut.length > 0) next.droppedTotals = countMessages(session.droppedTotals ?? NO_MESSAGES, cut);
  for (const e of events) {
    if (e.kind === 'open') next = { ...next, state: 'open', open: e, url: e.url };
    else if (e.kind === 'closed') next = { ...next, state: 'closed' };
  }
  return next;
}
