// The GraphQL body editor and the page's schema store. The editor and the GraphQL toolkit under
// it are a chunk of their own, loaded when a GraphQL body is first shown.
import { lazyComponent } from '../../ui-kit/lazy';
import type { GraphQLEditorProps } from './GraphQLEditor';

export type { GraphQLEditorProps, GraphQLBody } from './GraphQLEditor';
export type { Introspect, IntrospectionAnswer } from './schemaStore';

export const GraphQLEditor = lazyComponent<GraphQLEditorProps>(() => import('./GraphQLEditor').then((m) => m.GraphQLEditor));

/** The introspection query sent for a schema, from the same chunk as the editor's toolkit. */
export const introspectionQuery = (): Promise<string> => import('./schemaStore').then((m) => m.INTROSPECTION_QUERY);
