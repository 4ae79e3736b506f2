// The gRPC panel: the request editor's Message and Schema panes, the response area's start and
// call views, the page's schema store and the rules the call flow uses.
import type { ComponentProps } from 'preact';
import { lazyComponent } from '../../ui-kit/lazy';
import type { GrpcMessagePane as GrpcMessagePaneShape } from './GrpcMessagePane';
import type { GrpcSchemaPane as GrpcSchemaPaneShape } from './GrpcSchemaPane';
import type { GrpcCallView as GrpcCallViewShape } from './GrpcCallView';
import type { GrpcStartView as GrpcStartViewShape } from './GrpcStartView';
export type { GrpcMessagePaneProps } from './GrpcMessagePane';
export type { GrpcSchemaPaneProps } from './GrpcSchemaPane';
export type { GrpcCallViewProps } from './GrpcCallView';
export { messageCompletion } from './completion';
export {
  CALL_KIND_LABELS, MAX_CALL_EVENTS, applyCallEvents, callKind, clientStreams, findGrpcMethod, grpcDefaults, isGrpcMethod, isGrpcUrl,
  schemaKey, shortName, type GrpcBlock,
} from './model';
export { grpcSchemaStore, loadGrpcSchema, createGrpcSchemaStore, type Describe, type GrpcSchemaEntry, type GrpcSchemaStore } from './schemaStore';

// Drawn only for a gRPC request: chunks of their own, loaded when the first one shows.
export const GrpcMessagePane = lazyComponent<ComponentProps<typeof GrpcMessagePaneShape>>(() => import('./GrpcMessagePane').then((m) => m.GrpcMessagePane));
export const GrpcSchemaPane = lazyComponent<ComponentProps<typeof GrpcSchemaPaneShape>>(() => import('./GrpcSchemaPane').then((m) => m.GrpcSchemaPane));
export const GrpcCallView = lazyComponent<ComponentProps<typeof GrpcCallViewShape>>(() => import('./GrpcCallView').then((m) => m.GrpcCallView));
export const GrpcStartView = lazyComponent<ComponentProps<typeof GrpcStartViewShape>>(() => import('./GrpcStartView').then((m) => m.GrpcStartView));
