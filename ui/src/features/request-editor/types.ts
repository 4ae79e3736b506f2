// The records the request editor edits and receives, re-exported in one place.
export type { Body, FormField, HttpRequest, KeyValue, Environment, SendOptions, MockExample } from '../../model/types';
export type { Inherited, InheritedHeader } from '../../model/inherit';

/** The answer of an introspection call as far as the editor passes it on. */
export type HttpResponseLike = Record<string, unknown>;
