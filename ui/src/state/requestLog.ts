// The request log: the last exchanges of this page's life, oldest first, for the console and
// the top bar's failing count. Ids count from 1 for the page and are never reused, also
// across a clear, so a view can key its rows by id.
import type { NetworkLog } from '../model/response';
import { createStore, type Store } from './store';

export const LOG_LIMIT = 300;

export type LogSource = 'send' | 'compare' | 'runner';

export interface RequestLogEntry {
  id: number;
  at: number;
  source: LogSource;
  name: string;
  method: string;
  url: string;
  status: number | null;
  timeMs: number | null;
  sizeBytes: number | null;
  error: string | null;
  timeline: NetworkLog | null;
}

export type NewLogEntry = Omit<RequestLogEntry, 'id' | 'at'>;

export interface RequestLog {
  /** The entries, oldest first; read inside a render to redraw on change. */
  readonly store: Store<readonly RequestLogEntry[]>;
  /** Stamps the entry with the next id and the time, drops the oldest past the limit. */
  append(entry: NewLogEntry, at?: number): RequestLogEntry;
  clear(): void;
  /** Calls `listener` after every append and clear; returns the unsubscribe function. */
  subscribe(listener: (entries: readonly RequestLogEntry[]) => void): () => void;
}

export function createRequestLog(limit = LOG_LIMIT): RequestLog {
  const store = createStore<readonly RequestLogEntry[]>([]);
  const listeners = new Set<(entries: readonly RequestLogEntry[]) => void>();
  let lastId = 0;
  const notify = () => {
    const entries = store.get();
    for (const l of [...listeners]) l(entries);
  };
  return {
    store,
    append(entry, at = Date.now()) {
      const stamped: RequestLogEntry = { ...entry, id: ++lastId, at };
      store.set((prev) => {
        const next = prev.length >= limit ? prev.slice(prev.length - limit + 1) : prev.slice();
        next.push(stamped);
        return next;
      });
      notify();
      return stamped;
    },
    clear() {
      store.set([]);
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The page's one request log: sends, comparisons and collection runs all land here. */
export const requestLog: RequestLog = createRequestLog();
