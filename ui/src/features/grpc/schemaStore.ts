// gRPC schemas for as long as the page lives, shared by every tab: one entry per schema key.
// A failure counts as loaded until a forced load; the schema before it stays visible.
import type { SchemaDescription } from '../../model/grpc';
import { errorText } from '../../ipc';
import { createStore, type Store } from '../../state/store';

export interface GrpcSchemaEntry {
  schema: SchemaDescription | null;
  error: string | null;
  loading: boolean;
  /** Unix milliseconds of the last successful load. */
  at: number | null;
  /** The user said no to the protected-environment question: no automatic load asks again. */
  declined?: boolean;
}

/** Calls `grpc_describe`; null when the user declined to send under a protected environment. */
export type Describe = () => Promise<SchemaDescription | null>;

export const EMPTY_GRPC_ENTRY: GrpcSchemaEntry = { schema: null, error: null, loading: false, at: null };

export interface GrpcSchemaStore {
  readonly entries: Store<ReadonlyMap<string, GrpcSchemaEntry>>;
  get(key: string): GrpcSchemaEntry;
  /**
   * Loads unless the entry is loading or, without `force`, already holds a schema or an error
   * (or was declined); answers the schema, or null.
   */
  load(key: string, describe: Describe, force?: boolean): Promise<SchemaDescription | null>;
}

export function createGrpcSchemaStore(now: () => number = Date.now): GrpcSchemaStore {
  const entries = createStore<ReadonlyMap<string, GrpcSchemaEntry>>(new Map());
  const get = (key: string) => entries.get().get(key) ?? EMPTY_GRPC_ENTRY;
  const put = (key: string, change: (e: GrpcSchemaEntry) => GrpcSchemaEntry) =>
    entries.set((m) => new Map(m).set(key, change(m.get(key) ?? EMPTY_GRPC_ENTRY)));
  return {
    entries,
    get,
    async load(key, describe, force = false) {
      const entry = get(key);
      if (entry.loading) return entry.schema;
      if (!force && (entry.schema !== null || entry.error !== null || entry.declined)) return entry.schema;
      put(key, (e) => ({ ...e, loading: true, error: null }));
      try {
        const schema = await describe();
        if (schema === null) {
          put(key, (e) => ({ ...e, loading: false, declined: true }));
          return null;
        }
        put(key, () => ({ schema, error: null, loading: false, at: now() }));
        return schema;
      } catch (e) {
        put(key, (old) => ({ ...old, error: errorText(e), loading: false }));
        return null;
      }
    },
  };
}

/** The page's one store. */
export const grpcSchemaStore = createGrpcSchemaStore();

export const loadGrpcSchema = (key: string, describe: Describe, force = false) => grpcSchemaStore.load(key, describe, force);
