// Schemas by endpoint for as long as the page lives: every editor and explorer showing one
// endpoint sees one entry. A failure counts as loaded until a forced reload.
import { buildClientSchema, getIntrospectionQuery, type GraphQLSchema } from 'graphql';
import type { IntrospectionAnswer, IntrospectionBody } from '../../ipc';
import { createSchemaLoader, emptyEntry, type SchemaEntry as LoaderEntry } from '../../state/schemaLoader';
import type { Store } from '../../state/store';

export type SchemaEntry = LoaderEntry<GraphQLSchema>;

export type { IntrospectionAnswer };

/** Sends the introspection; null when the user declined to send (nothing changes then). The signal stops it in the core. */
export type Introspect = (signal: AbortSignal) => Promise<IntrospectionAnswer | null>;

export const EMPTY_ENTRY: SchemaEntry = emptyEntry<GraphQLSchema>();

/** The standard introspection query, with descriptions and the deprecation of input values. */
export const INTROSPECTION_QUERY = getIntrospectionQuery({ descriptions: true, inputValueDeprecation: true });

/** The schema of an answer, or the text that says why there is none. */
export function schemaFromAnswer(answer: IntrospectionAnswer): { schema: GraphQLSchema } | { error: string } {
  const body = typeof answer.body === 'string' ? answer.body : '';
  if (answer.status >= 400 && !body.trim().startsWith('{')) return { error: `HTTP ${answer.status} ${answer.statusText ?? ''}`.trimEnd() };
  let json: IntrospectionBody | null;
  try {
    json = readBody(body);
  } catch {
    return { error: 'the server did not answer with JSON; is this a GraphQL endpoint?' };
  }
  const data = json?.data;
  if (!data || typeof data !== 'object' || !data.__schema || typeof data.__schema !== 'object') {
    const errors = Array.isArray(json?.errors) ? json.errors : [];
    const messages = errors.map((e) => (e && typeof e === 'object' ? String(e.message ?? '') : String(e)));
    return { error: messages.length > 0 ? `introspection failed: ${messages.join('; ')}` : 'the answer has no schema (introspection may be turned off)' };
  }
  try {
    return { schema: buildClientSchema(data) };
  } catch (e) {
    return { error: `introspection failed: ${e instanceof Error ? e.message : String(e)}` };
  }
}

// The body as the answer's JSON object; anything that is not an object reads as no answer.
function readBody(text: string): IntrospectionBody | null {
  const value: unknown = JSON.parse(text);
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

export interface SchemaStore {
  readonly entries: Store<ReadonlyMap<string, SchemaEntry>>;
  get(endpoint: string): SchemaEntry;
  /** Loads unless the endpoint is empty, loading, or (unless forced) already has a schema or an error. */
  load(endpoint: string, introspect: Introspect, force?: boolean): Promise<void>;
  /** Stops the endpoint's load under way, if any. */
  cancel(endpoint: string): void;
  /** An editor shows the endpoint until the release; once none does, its load under way stops. */
  hold(endpoint: string): () => void;
}

export function createSchemaStore(now: () => number = Date.now): SchemaStore {
  // An answer without a schema is a failure with the text that says why.
  const read = (answer: IntrospectionAnswer) => {
    const outcome = schemaFromAnswer(answer);
    if ('error' in outcome) throw outcome.error;
    return outcome.schema;
  };
  const loader = createSchemaLoader<GraphQLSchema, IntrospectionAnswer>({ read, rememberDecline: false, clearErrorOnStart: false, now });
  return {
    entries: loader.entries,
    get: loader.get,
    cancel: loader.cancel,
    hold: loader.hold,
    async load(endpoint, introspect, force = false) {
      if (endpoint !== '') await loader.load(endpoint, introspect, force);
    },
  };
}

/** The page's one store. */
export const schemaStore = createSchemaStore();

/** Automatic loads go only to an http or https URL with a host, never to a half-typed one. */
export function loadableEndpoint(endpoint: string): boolean {
  try {
    const url = new URL(endpoint.trim());
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** How long the endpoint must stay unchanged before it is loaded by itself. */
export const AUTO_LOAD_MS = 1000;
