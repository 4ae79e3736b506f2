// gRPC schemas by schema key, shared by every tab.
import type { SchemaDescription } from '../model/grpc';
import { createSchemaLoader, emptyEntry, type Fetch, type SchemaEntry, type SchemaLoader } from './schemaLoader';

export type GrpcSchemaEntry = SchemaEntry<SchemaDescription>;
/** Calls `grpc_describe`; null when the user declined to send under a protected environment. */
export type Describe = Fetch<SchemaDescription>;
export type GrpcSchemaStore = SchemaLoader<SchemaDescription>;

export const EMPTY_GRPC_ENTRY: GrpcSchemaEntry = emptyEntry<SchemaDescription>();

export function createGrpcSchemaStore(now: () => number = Date.now): GrpcSchemaStore {
  return createSchemaLoader<SchemaDescription>({ read: (schema) => schema, rememberDecline: true, clearErrorOnStart: true, now });
}

/** The page's one store. */
export const grpcSchemaStore = createGrpcSchemaStore();

export const loadGrpcSchema = (key: string, describe: Describe, force = false) => grpcSchemaStore.load(key, describe, force);
