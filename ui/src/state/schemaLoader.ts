// Schemas by key for as long as the page lives, shared by every tab and view: one entry per key.
// A failure counts as loaded until a forced load; the schema before it stays visible.
import { errorText, isAbort } from '../ipc/invoke';
import { createStore, type Store } from './store';

export interface SchemaEntry<T> {
  schema: T | null;
  error: string | null;
  loading: boolean;
  /** Unix milliseconds of the last successful load. */
  at: number | null;
  /** The user said no to the protected-environment question: no automatic load asks again. */
  declined?: boolean;
}

/**
 * Fetches the answer; null when the user declined to send, a throw for a failure (its text is
 * kept). The signal aborts when the load is cancelled: the fetch passes it on to the core.
 */
export type Fetch<A> = (signal: AbortSignal) => Promise<A | null>;

export interface SchemaLoader<T, A = T> {
  readonly entries: Store<ReadonlyMap<string, SchemaEntry<T>>>;
  get(key: string): SchemaEntry<T>;
  /**
   * Loads unless the entry is loading or, without `force`, already holds a schema or an error
   * (or a remembered decline); answers the schema, or null.
   */
  load(key: string, fetch: Fetch<A>, force?: boolean): Promise<T | null>;
  /** Stops the load of `key` under way, if any: the entry stays as it was before it. */
  cancel(key: string): void;
  /**
   * A view shows `key` until it calls the answered release: once no view shows it, a load of
   * it under way is cancelled.
   */
  hold(key: string): () => void;
}

export interface LoaderRules<T, A> {
  /** The schema of an answer; throws the text of an answer without one. */
  read(answer: A): T;
  /** Keep a decline so that automatic loads do not ask again (gRPC); else a decline changes nothing. */
  rememberDecline: boolean;
  /** Clear the last error when a load starts (gRPC); else it stays shown while loading. */
  clearErrorOnStart: boolean;
  now?: () => number;
}

export function emptyEntry<T>(): SchemaEntry<T> {
  return { schema: null, error: null, loading: false, at: null };
}

export function createSchemaLoader<T, A = T>(rules: LoaderRules<T, A>): SchemaLoader<T, A> {
  const now = rules.now ?? Date.now;
  const empty = emptyEntry<T>();
  const entries = createStore<ReadonlyMap<string, SchemaEntry<T>>>(new Map());
  const get = (key: string) => entries.get().get(key) ?? empty;
  const put = (key: string, change: (e: SchemaEntry<T>) => SchemaEntry<T>) =>
    entries.set((m) => new Map(m).set(key, change(m.get(key) ?? empty)));
  const jobs = new Map<string, AbortController>();
  const holders = new Map<string, number>();
  const cancel = (key: string) => jobs.get(key)?.abort();
  return {
    entries,
    get,
    cancel,
    hold(key) {
      holders.set(key, (holders.get(key) ?? 0) + 1);
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        const left = (holders.get(key) ?? 1) - 1;
        if (left > 0) holders.set(key, left);
        else {
          holders.delete(key);
          cancel(key);
        }
      };
    },
    async load(key, fetch, force = false) {
      const entry = get(key);
      if (entry.loading) return entry.schema;
      if (!force && (entry.schema !== null || entry.error !== null || entry.declined)) return entry.schema;
      const before = entry;
      put(key, (e) => (rules.clearErrorOnStart ? { ...e, loading: true, error: null } : { ...e, loading: true }));
      const job = new AbortController();
      jobs.set(key, job);
      try {
        // The command rejects at once on the abort; an answer that arrives anyway is dropped.
        const answer = await fetch(job.signal);
        if (job.signal.aborted) throw job.signal.reason;
        if (answer === null) {
          put(key, (e) => (rules.rememberDecline ? { ...e, loading: false, declined: true } : { ...e, loading: false }));
          return null;
        }
        const schema = rules.read(answer);
        put(key, () => ({ schema, error: null, loading: false, at: now() }));
        return schema;
      } catch (e) {
        if (job.signal.aborted || isAbort(e)) {
          put(key, (old) => ({ ...old, error: before.error, loading: false }));
          return before.schema;
        }
        put(key, (old) => ({ ...old, error: errorText(e), loading: false }));
        return null;
      } finally {
        if (jobs.get(key) === job) jobs.delete(key);
      }
    },
  };
}
