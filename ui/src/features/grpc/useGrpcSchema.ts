// The schema entry a pane shows, and its loading: automatically when the pane is shown and
// whenever its key settles, by force from the Load and Reload buttons.
import { useEffect, useRef } from 'preact/hooks';
import { canDescribe, schemaKey, type GrpcBlock } from './model';
import { EMPTY_GRPC_ENTRY, grpcSchemaStore, type Describe, type GrpcSchemaEntry, type GrpcSchemaStore } from './schemaStore';

/**
 * How long the key must stay unchanged before it loads by itself: typing an address passes
 * through half-typed hosts and ports, each of which would otherwise be asked once.
 */
export const AUTO_LOAD_MS = 500;

export interface GrpcSchemaState {
  key: string;
  entry: GrpcSchemaEntry;
  /** Whether there is something to describe: .proto files, or a server address. */
  describable: boolean;
  load(force: boolean): void;
}

export function useGrpcSchema(url: string, s: GrpcBlock, describe: Describe | undefined, store: GrpcSchemaStore = grpcSchemaStore): GrpcSchemaState {
  const key = schemaKey(url, s);
  const entry = store.entries.state.value.get(key) ?? EMPTY_GRPC_ENTRY;
  const describable = describe !== undefined && canDescribe(url, s);
  const describeRef = useRef(describe);
  describeRef.current = describe;
  const load = (force: boolean) => {
    const run = describeRef.current;
    if (run && describable) void store.load(key, run, force);
  };
  useEffect(() => {
    if (!describable) return;
    const t = setTimeout(() => load(false), AUTO_LOAD_MS);
    return () => clearTimeout(t);
  }, [key, describable]);
  // Another key, or the pane going, stops a load under way that no other view waits for.
  useEffect(() => store.hold(key), [key, store]);
  return { key, entry, describable, load };
}
