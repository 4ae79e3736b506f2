// Moving a leaked value into a secret variable of its collection: the value goes to a
// "secret:NAME" variable (".env" for a folder, the workspace otherwise) and every occurrence
// in the finding's field becomes a {{secret:NAME}} reference. Pure: new objects, no mutation.
import { isEnabled } from '../../model/model';
import type { Tab } from '../../model/tab';
import type { Auth, Body, Collection, Environment, Folder, HttpRequest, KeyValue } from '../../model/types';
import type { FieldRef, LeakFinding } from './findings';

const BASE_NAMES: Record<string, string> = {
  'aws-access-key': 'aws_access_key',
  'github-token': 'github_token',
  'gitlab-token': 'gitlab_token',
  'stripe-live-key': 'stripe_key',
  'stripe-test-key': 'stripe_test_key',
  'slack-token': 'slack_token',
  'anthropic-key': 'anthropic_key',
  'openai-key': 'openai_key',
  'google-api-key': 'google_api_key',
  'sendgrid-key': 'sendgrid_key',
  'npm-token': 'npm_token',
  'private-key': 'private_key',
  jwt: 'jwt',
  'url-password': 'url_password',
  'webhook-url': 'webhook_url',
};

const GENERIC_RULES = new Set(['auth-secret', 'secret-header', 'secret-field']);
const SECRET_PREFIX = 'secret:';

/** Lower case, every run of other characters than a-z and 0-9 one "_", no "_" at the ends, 32 at most. */
export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 32);
}

function genericBase(f: LeakFinding): string {
  const quoted = /“([^“”]*)”$/.exec(f.place);
  const words = quoted ? quoted[1] : f.place.replace(/^(query |header |body field |auth )/i, '');
  let base = slug(words) || 'secret';
  if (f.field.kind === 'auth' || f.field.kind === 'header') base = `${slug(f.ownerName) || 'request'}_${base}`;
  return base;
}

/** The collection variable a finding stands in, when it stands in one. */
function variableOf(collection: Collection, finding: LeakFinding): KeyValue | undefined {
  if (finding.ownerKind !== 'collection' || finding.field.kind !== 'variable') return undefined;
  const row = (collection.variables ?? [])[finding.field.index];
  return row && !row.key.startsWith(SECRET_PREFIX) ? row : undefined;
}

/** The name of the secret a finding's value is moved to: a secret that already holds it, else a free name. */
export function secretNameFor(collection: Collection, finding: LeakFinding): string {
  const variables = collection.variables ?? [];
  // A variable moves whole, under its own name: its value is what the secret holds.
  const variable = variableOf(collection, finding);
  const value = variable ? variable.value : finding.value;
  const holding = variables.find((v) => v.key.startsWith(SECRET_PREFIX) && v.value === value);
  if (holding) return holding.key.slice(SECRET_PREFIX.length);
  const base = variable
    ? slug(variable.key) || 'secret'
    : GENERIC_RULES.has(finding.rule)
      ? genericBase(finding)
      : (BASE_NAMES[finding.rule] ?? 'secret');
  const taken = new Set(variables.map((v) => v.key));
  let name = base;
  for (let n = 2; taken.has(SECRET_PREFIX + name); n++) name = `${base}_${n}`;
  return name;
}

export const secretReference = (name: string) => `{{secret:${name}}}`;

type Swap = (text: string) => string;

const swapAt = (list: KeyValue[] | undefined, i: number, swap: Swap) =>
  list?.map((kv, j) => (j === i ? { ...kv, value: swap(kv.value) } : kv));

function swapAuth(auth: Auth | undefined, name: string, swap: Swap): Auth | undefined {
  if (!auth || typeof auth[name] !== 'string') return auth;
  return { ...auth, [name]: swap(auth[name] as string) };
}

function swapBody(body: Body, field: FieldRef, swap: Swap): Body {
  switch (field.kind) {
    case 'body':
      if (body.type === 'raw' || body.type === 'json') return { ...body, content: swap(body.content) };
      if (body.type === 'graphql') return { ...body, query: swap(body.query) };
      return body;
    case 'graphqlVariables':
      return body.type === 'graphql' ? { ...body, variables: swap(body.variables) } : body;
    case 'form':
      if (body.type === 'formUrlEncoded') return { ...body, fields: swapAt(body.fields, field.index, swap)! };
      if (body.type === 'multipart')
        return { ...body, fields: body.fields.map((f, j) => (j === field.index ? { ...f, value: swap(f.value) } : f)) };
      return body;
    default:
      return body;
  }
}

function swapRequest(r: HttpRequest, field: FieldRef, swap: Swap): HttpRequest {
  switch (field.kind) {
    case 'url':
      return { ...r, url: swap(r.url) };
    case 'param':
      return { ...r, params: swapAt(r.params, field.index, swap)! };
    case 'header':
      return { ...r, headers: swapAt(r.headers, field.index, swap)! };
    case 'auth':
      return { ...r, auth: swapAuth(r.auth, field.name, swap)! };
    case 'description':
      return { ...r, description: swap(r.description ?? '') };
    case 'body':
    case 'graphqlVariables':
    case 'form':
      return { ...r, body: swapBody(r.body, field, swap) };
    case 'grpc':
      return r.grpc ? { ...r, grpc: { ...r.grpc, message: swap(r.grpc.message ?? '') } } : r;
    case 'ws':
      return r.ws ? { ...r, ws: { ...r.ws, message: swap(r.ws.message ?? '') } } : r;
    case 'wsSaved':
      return r.ws
        ? { ...r, ws: { ...r.ws, saved: r.ws.saved?.map((m, i) => (i === field.index ? { ...m, body: swap(m.body) } : m)) } }
        : r;
    case 'grpcSaved':
      return r.grpc
        ? { ...r, grpc: { ...r.grpc, saved: r.grpc.saved?.map((m, i) => (i === field.index ? { ...m, body: swap(m.body) } : m)) } }
        : r;
    case 'assertion':
      return { ...r, assertions: r.assertions?.map((a, i) => (i === field.index ? { ...a, expected: swap(a.expected ?? '') } : a)) };
    case 'variable':
      return r;
    case 'exampleBody':
      return { ...r, examples: r.examples?.map((e, i) => (i === field.index ? { ...e, body: swap(e.body ?? '') } : e)) };
    case 'exampleRequestBody':
      return {
        ...r,
        examples: r.examples?.map((e, i) =>
          i === field.index && typeof e.requestBody === 'string' ? { ...e, requestBody: swap(e.requestBody) } : e,
        ),
      };
    case 'exampleHeader':
      return { ...r, examples: r.examples?.map((e, i) => (i === field.index ? { ...e, headers: swapAt(e.headers, field.header, swap) } : e)) };
  }
}

/** Header, auth and description: the fields a collection or a folder has. */
function swapSettings<T extends Collection | Folder>(owner: T, field: FieldRef, swap: Swap): T {
  switch (field.kind) {
    case 'header':
      return { ...owner, headers: swapAt(owner.headers, field.index, swap) };
    case 'auth':
      return { ...owner, auth: swapAuth(owner.auth, field.name, swap) };
    case 'description':
      return { ...owner, description: swap(owner.description ?? '') };
    case 'variable':
      return 'variables' in owner ? { ...owner, variables: swapAt(owner.variables, field.index, swap) } : owner;
    default:
      return owner;
  }
}

const ownerExists = (c: Collection, f: LeakFinding) =>
  f.ownerKind === 'collection' ||
  (f.ownerKind === 'folder' ? (c.folders ?? []).some((x) => x.id === f.ownerId) : c.requests.some((r) => r.id === f.ownerId));

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Every string of a record and the records and lists in it, passed through `swap`. */
function swapStrings<T>(value: T, swap: Swap): T {
  if (typeof value === 'string') return swap(value) as T;
  if (Array.isArray(value)) return value.map((v) => swapStrings(v, swap)) as T;
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, swapStrings(v, swap)])) as T;
  return value;
}

/** A `{{name}}` reference to the variable, blanks inside the braces allowed. */
const referenceTo = (name: string) => new RegExp(`\\{\\{\\s*${escapeRegExp(name.trim())}\\s*\\}\\}`, 'g');

/**
 * A collection variable becomes a secret in its row: its value goes to "secret:NAME" (".env" for a folder)
 * and every `{{key}}` of the collection's requests, folders and settings becomes `{{secret:NAME}}`,
 * so each reference still gets the value. (A variable holding a reference would not do: a value
 * put in place of a reference is not read for references again.) For the same reason a variable
 * that refers to the moved one (`keyHeader = "{{apiKey}}"`) now refers to the secret, and each
 * `{{keyHeader}}` outside the variables becomes that value, so the request sends the secret's
 * value where it named the variable.
 */
function moveVariable(c: Collection, f: LeakFinding, row: KeyValue): Collection {
  const name = secretNameFor(c, f);
  const key = SECRET_PREFIX + name;
  // In its own place, so the indices of the other findings still name their rows.
  const index = (f.field as { index: number }).index;
  const moved = referenceTo(row.key);
  const toSecret: Swap = (text) => text.replace(moved, secretReference(name));
  const variables = (c.variables ?? []).map((v, i) => {
    if (i === index) return { key, value: row.value, enabled: row.enabled ?? true };
    return v.key.startsWith(SECRET_PREFIX) ? v : { ...v, value: toSecret(v.value) };
  });
  // The variables in effect that referred to the moved one, by name (a later row wins), with their new values.
  const referring = new Map<string, string>();
  (c.variables ?? []).forEach((v, i) => {
    if (i === index || !isEnabled(v) || v.key.trim() === '' || v.key.startsWith(SECRET_PREFIX)) return;
    if (v.value.search(moved) >= 0) referring.set(v.key, variables[i].value);
    else referring.delete(v.key);
  });
  const swap: Swap = (text) => {
    let out = text;
    for (const [alias, value] of referring) out = out.replace(referenceTo(alias), () => value);
    return toSecret(out);
  };
  const { variables: _old, ...others } = c;
  return { ...swapStrings(others, swap), variables } as Collection;
}

function moveOne(c: Collection, f: LeakFinding): Collection {
  // A finding whose owner went meanwhile changes nothing, not even the variables.
  if (!ownerExists(c, f)) return c;
  if (f.ownerKind === 'collection' && f.field.kind === 'variable') {
    // A second finding of a variable already moved has nothing left to move.
    const row = variableOf(c, f);
    return row ? moveVariable(c, f, row) : c;
  }
  const name = secretNameFor(c, f);
  const key = SECRET_PREFIX + name;
  const reference = secretReference(name);
  // An empty value would turn every gap of the text into a reference.
  const swap: Swap = (text) => (f.value === '' ? text : text.split(f.value).join(reference));
  const variables = c.variables ?? [];
  let next: Collection = variables.some((v) => v.key === key)
    ? c
    : { ...c, variables: [...variables, { key, value: f.value, enabled: true }] };
  if (f.ownerKind === 'collection') next = swapSettings(next, f.field, swap);
  else if (f.ownerKind === 'folder')
    next = { ...next, folders: next.folders?.map((x) => (x.id === f.ownerId ? swapSettings(x, f.field, swap) : x)) };
  else next = { ...next, requests: next.requests.map((r) => (r.id === f.ownerId ? swapRequest(r, f.field, swap) : r)) };
  return next;
}

/** The collection with each finding's value moved into a secret, in order, each seeing the ones before. */
export function moveToSecrets(collection: Collection, findings: LeakFinding[]): Collection {
  return findings.reduce(moveOne, collection);
}

/** An environment as the scanner and `secretNameFor` read a collection: its variables and nothing else. */
export function environmentAsCollection(env: Environment): Collection {
  return { id: env.id, name: env.name, requests: [], variables: env.variables };
}

export interface EnvironmentMove {
  environments: Environment[];
  collections: Collection[];
  tabs: Tab[];
}

/**
 * An environment's variable becomes a secret as a collection's does: its row is "secret:NAME" in
 * every environment that has that name (each still works when chosen), and every `{{key}}` of
 * the environments, of the collections that do not give the name themselves and of the open tabs
 * becomes `{{secret:NAME}}`, so each reference still gets the value.
 */
export function moveEnvironmentVariable(state: EnvironmentMove, environmentId: string, finding: LeakFinding): EnvironmentMove {
  const env = state.environments.find((e) => e.id === environmentId);
  const row = env && finding.field.kind === 'variable' ? env.variables[finding.field.index] : undefined;
  if (!env || !row || row.key.trim() === '' || row.key.startsWith(SECRET_PREFIX)) return state;
  const name = secretNameFor(environmentAsCollection(env), finding);
  const moved = referenceTo(row.key);
  const toSecret: Swap = (text) => text.replace(moved, secretReference(name));
  const environments = state.environments.map((e) => ({
    ...e,
    variables: e.variables.map((v) =>
      v.key === row.key ? { ...v, key: SECRET_PREFIX + name } : v.key.startsWith(SECRET_PREFIX) ? v : { ...v, value: toSecret(v.value) },
    ),
  }));
  // A collection that gives the name itself keeps its references: they are its own variable's.
  const own = new Set(
    state.collections.filter((c) => (c.variables ?? []).some((v) => isEnabled(v) && v.key === row.key)).map((c) => c.id),
  );
  const collections = state.collections.map((c) => (own.has(c.id) ? c : swapStrings(c, toSecret)));
  const tabs = state.tabs.map((t) => {
    if (t.source && own.has(t.source.collectionId)) return t;
    return { ...t, request: swapStrings(t.request, toSecret), ...(t.saving ? { saving: swapStrings(t.saving, toSecret) } : {}) };
  });
  return { environments, collections, tabs };
}
