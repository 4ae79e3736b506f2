// The page's gRPC schema store lives with the call state that reads it.
export {
  EMPTY_GRPC_ENTRY, createGrpcSchemaStore, grpcSchemaStore, loadGrpcSchema, type Describe, type GrpcSchemaEntry, type GrpcSchemaStore,
} from '../../state/grpcSchema';
