// The GraphQL body editor and the page's schema store.
export { GraphQLEditor, type GraphQLEditorProps, type GraphQLBody } from './GraphQLEditor';
export { schemaStore, INTROSPECTION_QUERY, type Introspect, type IntrospectionAnswer } from './schemaStore';
