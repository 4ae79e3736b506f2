// What the root does with the answers of its views: each flow reads the latest state of the
// store when it starts and writes through its actions, never back a copy taken earlier.
import { api, call } from '../ipc';
import { contractArgs, withNewRequests, type Endpoint } from '../model/contract';
import { exampleAsResponse, exampleFromResponse, exampleLabel } from '../model/examples';
import { newId } from '../model/model';
import type { Assertion, Collection, Environment, Extraction, HttpRequest, MockExample } from '../model/types';
import type { Confirmer } from './confirm';
import { activeEnvironment, inCollection, tabContext } from './derived';
import type { RootStore } from './rootState';
import { confirmText } from './send';

const tabOf = (store: RootStore, tabId: string) => store.peek().tabs.find((t) => t.id === tabId);

/** Appends the given checks to the tab's request; the tab becomes dirty. */
export function addChecks(store: RootStore, tabId: string, assertions: Assertion[], extract: Extraction[]): void {
  const tab = tabOf(store, tabId);
  if (!tab) return;
  store.actions.updateTab(tabId, {
    request: { ...tab.request, assertions: [...(tab.request.assertions ?? []), ...assertions], extract: [...(tab.request.extract ?? []), ...extract] },
    dirty: true,
  });
}

/** Test ideas for the tab's response: by rules, or by the AI with the variables in effect. */
export function generateTests(store: RootStore, tabId: string, mode: 'ai' | 'rules', signal?: AbortSignal) {
  const now = store.peek();
  const tab = tabOf(store, tabId);
  const sent = tab?.response;
  if (!tab || !sent) return Promise.reject(new Error('There is no response to look at.'));
  if (mode === 'rules') return api.suggestTests(sent, signal);
  const context = now.workspace ? tabContext(now.workspace, tab, now.runtimeVariables) : null;
  return api.aiGenerateTests(context?.effective ?? tab.request, context?.variables ?? {}, sent, navigator.language || null, signal);
}

/** An explanation of the tab's response by the AI, with the request as it was sent. */
export function explainResponse(store: RootStore, tabId: string, signal?: AbortSignal): Promise<string> {
  const now = store.peek();
  const tab = tabOf(store, tabId);
  const sent = tab?.response;
  if (!tab || !sent) return Promise.reject(new Error('There is no response to explain.'));
  const context = now.workspace ? tabContext(now.workspace, tab, now.runtimeVariables) : null;
  return api.aiExplainResponse(context?.effective ?? tab.request, context?.variables ?? {}, sent, navigator.language || null, signal);
}

/**
 * The schema of a GraphQL body, asked of the request's own endpoint with its headers and auth;
 * under a protected environment only after the user's yes (null: declined, nothing sent).
 */
export async function introspect(store: RootStore, confirmer: Confirmer, tabId: string, query: () => Promise<string>, signal?: AbortSignal) {
  const now = store.peek();
  const tab = tabOf(store, tabId);
  if (!now.workspace || !tab) return null;
  const workspace = now.workspace;
  const context = tabContext(workspace, tab, now.runtimeVariables);
  const request = context.effective;
  if (!(await confirmer.ask(activeEnvironment(workspace), confirmText({ ...request, method: 'POST' }, context.variables)))) return null;
  const { collectionId } = inCollection(workspace, tab);
  return api.graphqlIntrospect({
    request,
    variables: context.variables,
    options: workspace.options,
    query: await query(),
    ...(collectionId ? { collectionId } : {}),
  }, signal);
}

/** Adds the response as an example of the tab's request; answers the example's id for the editor to open. */
export function saveExample(store: RootStore, tabId: string): string | null {
  const tab = tabOf(store, tabId);
  if (!tab?.response) return null;
  const example = exampleFromResponse(tab.response, tab.request);
  store.actions.updateTab(tabId, { request: { ...tab.request, examples: [...(tab.request.examples ?? []), example] }, dirty: true });
  return example.id;
}

export function compareExample(store: RootStore, tabId: string, example: MockExample): void {
  store.actions.updateTab(tabId, { pinned: { label: `Example “${exampleLabel(example)}”`, response: exampleAsResponse(example) } });
}

/** The example the mock server serves for a request, on the stored request and every tab opened from it. */
export function chooseDefaultExample(store: RootStore, collectionId: string, requestId: string, exampleId: string): void {
  const serve = (r: HttpRequest) => (r.id === requestId ? { ...r, mockExample: exampleId } : r);
  store.actions.updateWorkspace((w) => ({
    ...w,
    collections: w.collections.map((c) => (c.id === collectionId ? { ...c, requests: c.requests.map(serve) } : c)),
  }));
  store.actions.updateTabs((s) => ({
    ...s,
    tabs: s.tabs.map((t) => (t.source?.collectionId === collectionId && t.source.requestId === requestId ? { ...t, request: serve(t.request) } : t)),
  }));
}

/** New requests for chosen endpoints go into a new folder of the collection. */
export async function addRequestsFromSpec(store: RootStore, collectionId: string, endpoints: Endpoint[]): Promise<void> {
  const w = store.peek().workspace;
  const c = w?.collections.find((x) => x.id === collectionId);
  if (!w || !c?.contract) return;
  const answer = await call('contract_new_requests', { ...contractArgs(c, w.options), endpoints });
  const date = new Date().toLocaleDateString();
  store.actions.updateWorkspace((now) => ({
    ...now,
    collections: now.collections.map((x) => (x.id === collectionId ? withNewRequests(x, answer, newId, date) : x)),
  }));
}

/** Takes the collection's current spec as the accepted one. */
export async function acceptContract(store: RootStore, collection: Collection): Promise<void> {
  const w = store.peek().workspace;
  if (!w) return;
  await call('contract_accept', { ...contractArgs(collection, w.options), collectionId: collection.id });
}

/** A changed collection replaces the stored one. */
export function replaceCollection(store: RootStore, collection: Collection): void {
  store.actions.updateWorkspace((w) => ({ ...w, collections: w.collections.map((x) => (x.id === collection.id ? collection : x)) }));
}

/** The new list replaces the environments; the active one stays only while it is still listed. */
export function setEnvironments(store: RootStore, environments: Environment[]): void {
  store.actions.updateWorkspace((w) => ({
    ...w,
    environments,
    activeEnvironmentId: environments.some((e) => e.id === w.activeEnvironmentId) ? w.activeEnvironmentId : null,
  }));
}
