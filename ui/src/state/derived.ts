// Values AppRoot derives from the workspace and the active tab.
import { inheritedFor, effectiveRequest, type Inherited } from '../model/inherit';
import { environmentValues } from '../model/model';
import type { Collection, Environment, HttpRequest, Workspace } from '../model/types';
import type { Tab } from '../model/tab';
import type { VariableSource, VariableSourceKind, VariableSources } from '../model/variables';
import { highlightVariables } from '../ui-kit/variables/references';

export type { VariableSource, VariableSourceKind, VariableSources };

export function activeEnvironment(workspace: Workspace): Environment | undefined {
  return workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
}

export function sourceCollection(workspace: Workspace, tab: Tab | undefined): Collection | undefined {
  const id = tab?.source?.collectionId;
  return id === undefined ? undefined : workspace.collections.find((c) => c.id === id);
}

/**
 * The send commands' view of where the tab's request comes from: the collection whose OAuth 2.0
 * tokens it may use and, for a collection kept in a folder, the folder its file parts may not leave.
 */
export function inCollection(workspace: Workspace, tab: Tab | undefined): { collectionId?: string; collectionPath?: string } {
  const id = tab?.source?.collectionId;
  const path = sourceCollection(workspace, tab)?.path;
  return { ...(id ? { collectionId: id } : {}), ...(path ? { collectionPath: path } : {}) };
}

/** The folder of the stored copy of the tab's request; the tab's own `folderId` never counts. */
export function storedFolder(collection: Collection | undefined, tab: Tab | undefined): string | null {
  const requestId = tab?.source?.requestId;
  if (!collection || requestId === undefined) return null;
  return collection.requests.find((r) => r.id === requestId)?.folderId ?? null;
}

export interface TabContext {
  inherited: Inherited;
  effective: HttpRequest;
  variables: Record<string, string>;
  sources: VariableSources;
  endpoint: string;
}

/** Collection values, then the active environment's, then the runtime ones: a later source wins. */
export function variableSources(
  collection: Collection | undefined,
  environment: Environment | undefined,
  runtime: Record<string, string>,
): VariableSources {
  const out: VariableSources = {};
  if (collection)
    for (const [k, v] of Object.entries(environmentValues(collection)))
      out[k] = { value: v, source: 'collection', sourceName: collection.name };
  if (environment)
    for (const [k, v] of Object.entries(environmentValues(environment)))
      out[k] = { value: v, source: 'environment', sourceName: environment.name };
  for (const [k, v] of Object.entries(runtime)) out[k] = { value: v, source: 'runtime' };
  return out;
}

export function variablesInEffect(sources: VariableSources): Record<string, string> {
  return Object.fromEntries(Object.entries(sources).map(([k, s]) => [k, s.value]));
}

/** The variables in effect for a collection's panels: its values, the active environment's, the runtime ones. */
export function variablesFor(workspace: Workspace, collection: Collection | undefined, runtime: Record<string, string>): Record<string, string> {
  return variablesInEffect(variableSources(collection, activeEnvironment(workspace), runtime));
}

const REFERENCE = /\{\{\s*([^{}\s]+)\s*\}\}/g;

/** The URL with every reference that has a value replaced; trimmed for gRPC requests. */
export function endpointText(request: HttpRequest, variables: Record<string, string>): string {
  const text = request.url.replace(REFERENCE, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(variables, name) ? variables[name] : whole,
  );
  return request.method.toUpperCase() === 'GRPC' ? text.trim() : text;
}

/** The texts of a request that a send substitutes: URL, enabled rows, body and auth fields. */
function sentTexts(request: HttpRequest): string[] {
  const out = [request.url];
  const rows = (list: { key: string; value: string; enabled?: boolean }[] | undefined) => {
    for (const r of list ?? []) if (r.enabled !== false) out.push(r.key, r.value);
  };
  rows(request.params);
  rows(request.headers);
  const b = request.body;
  if (b.type === 'json' || b.type === 'raw') out.push(b.content);
  else if (b.type === 'graphql') out.push(b.query, b.variables);
  else if (b.type === 'formUrlEncoded') rows(b.fields);
  else if (b.type === 'multipart') rows(b.fields);
  for (const [key, value] of Object.entries(request.auth ?? {})) if (key !== 'type' && typeof value === 'string') out.push(value);
  return out;
}

/**
 * The names of the references in what a send substitutes that neither VARIABLES nor the dynamic
 * variables fill: they go out as typed. Each name once, in the order first met.
 */
export function unresolvedNames(request: HttpRequest, variables: Record<string, string>): string[] {
  const names = new Set<string>();
  for (const text of sentTexts(request)) {
    if (!text.includes('{{')) continue;
    for (const part of highlightVariables(text, null)) {
      if (typeof part !== 'string' && part.state === 'missing' && !Object.prototype.hasOwnProperty.call(variables, part.name)) names.add(part.name);
    }
  }
  return [...names];
}

/**
 * When the request's bearer token is made of references whose values are empty, what went out:
 * an "Authorization: Bearer " with no token. Nothing otherwise (a missing value has its own note).
 */
export function emptyBearerNote(request: HttpRequest, variables: Record<string, string>): string | null {
  if (request.auth.type !== 'bearer') return null;
  const token = typeof request.auth.token === 'string' ? request.auth.token : '';
  const names: string[] = [];
  const rest = token.replace(/\{\{([^{}]*)\}\}/g, (whole: string, raw: string) => {
    const name = raw.trim();
    if (!Object.prototype.hasOwnProperty.call(variables, name)) return whole;
    names.push(name);
    return variables[name];
  });
  if (names.length === 0 || rest.trim() !== '') return null;
  const list = names.map((n) => `{{${n}}}`).join(', ');
  return `${list} ${names.length === 1 ? 'is' : 'are'} empty: the request went out with “Authorization: Bearer ” and no token.`;
}

/** The lower-case host of a URL text after substitution, or nothing when it does not parse. */
export function hostOf(url: string, variables: Record<string, string>): string | undefined {
  let text = url.replace(/\{\{([^{}]*)\}\}/g, (whole, raw: string) => {
    const name = raw.trim();
    return Object.prototype.hasOwnProperty.call(variables, name) ? variables[name] : whole;
  });
  if (!/^[a-z]+:\/\//i.test(text)) text = `http://${text}`;
  try {
    const host = new URL(text).hostname.toLowerCase();
    return host === '' ? undefined : host;
  } catch {
    return undefined;
  }
}

/** The variables a tab resolves with: its collection's, the active environment's, the runtime ones. */
export interface VariableScope {
  sources: VariableSources;
  variables: Record<string, string>;
}

export function variableScope(collection: Collection | undefined, environment: Environment | undefined, runtime: Record<string, string>): VariableScope {
  const sources = variableSources(collection, environment, runtime);
  return { sources, variables: variablesInEffect(sources) };
}

export function tabContext(
  workspace: Workspace,
  tab: Tab,
  runtime: Record<string, string>,
  scope?: VariableScope,
): TabContext {
  const collection = sourceCollection(workspace, tab);
  const folderId = storedFolder(collection, tab);
  const { sources, variables } = scope ?? variableScope(collection, activeEnvironment(workspace), runtime);
  return {
    inherited: inheritedFor(collection, folderId),
    effective: effectiveRequest(collection, { ...tab.request, folderId }),
    variables,
    sources,
    endpoint: endpointText(tab.request, variables),
  };
}
