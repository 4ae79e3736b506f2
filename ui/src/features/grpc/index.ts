// The gRPC panel: the request editor's Message and Schema panes, the response area's start and
// call views, the page's schema store and the rules the call flow uses.
export { GrpcMessagePane, type GrpcMessagePaneProps } from './GrpcMessagePane';
export { GrpcSchemaPane, type GrpcSchemaPaneProps } from './GrpcSchemaPane';
export { GrpcCallView, type GrpcCallViewProps } from './GrpcCallView';
export { GrpcStartView } from './GrpcStartView';
export { messageCompletion } from './completion';
export {
  CALL_KIND_LABELS, MAX_CALL_EVENTS, applyCallEvents, callKind, clientStreams, findGrpcMethod, grpcDefaults, isGrpcMethod, isGrpcUrl,
  schemaKey, shortName, type GrpcBlock,
} from './model';
export { grpcSchemaStore, loadGrpcSchema, createGrpcSchemaStore, type Describe, type GrpcSchemaEntry, type GrpcSchemaStore } from './schemaStore';
