// The records the request editor edits and receives, re-exported in one place.
export type { Body, FormField, HttpRequest, KeyValue, Environment, SendOptions, MockExample } from '../../model/types';
export type { Inherited, InheritedHeader } from '../../model/inherit';

