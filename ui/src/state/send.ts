// The send flow of a tab: the protected confirmation, the streamed send under a fresh send
// id, cancel, the request log and the history, the checks and their extracted values, and
// the smaller actions on a response (compare with an environment, pin, unpin).
//
// A tab's answer is applied only while the tab's send id is still the one it was sent with:
// cancelling, closing or sending again forgets or replaces the id, which turns any later
// answer into a no-op for the tab (failures are still logged).
import { api, Channel, errorText, isAbort } from '../ipc';
import { applyExtracted } from '../model/extracted';
import { deepCopy, isEnabled, newId } from '../model/model';
import { keepNewestEvents, type StreamEvent } from '../model/realtime';
import type { HttpResponse, NetworkLog } from '../model/response';
import { aboutResponse, answered, failed, sending, shownOf, streamed, type SendState } from '../model/send';
import { secretHomeOf, unresolvedNote } from '../model/secretHome';
import { withSend, type CheckResult, type Tab } from '../model/tab';
import type { Environment, HttpRequest, HistoryEntry, Workspace } from '../model/types';
import { joinUrl } from '../model/url';
import { MessageBatcher } from './batcher';
import type { Confirmer } from './confirm';
import { activeEnvironment, emptyBearerNote, endpointText, inCollection, sourceCollection, tabContext, unresolvedNames, variableSources, variablesInEffect } from './derived';
import type { NewLogEntry, RequestLog } from './requestLog';
import type { RootStore } from './rootState';

export const CANCELLED_TEXT = 'Request cancelled.';
export const HISTORY_LIMIT = 100;

export interface ErrorParts {
  message: string;
  timeline: NetworkLog | null;
  /** The core's advice for the failure (an untrusted certificate, a proxy…), when it has one. */
  hint?: string;
}

/** A failure that is an object with `message` keeps its timeline; anything else is just its text. */
export function errorParts(e: unknown): ErrorParts {
  if (e && typeof e === 'object' && 'message' in e && !(e instanceof Error)) {
    const { message, timeline, hint } = e as { message: unknown; timeline?: unknown; hint?: unknown };
    const log = timeline && typeof timeline === 'object' && Array.isArray((timeline as NetworkLog).exchanges) ? (timeline as NetworkLog) : null;
    return typeof hint === 'string' && hint !== '' ? { message: errorText(message), timeline: log, hint } : { message: errorText(message), timeline: log };
  }
  return { message: errorText(e), timeline: null };
}

/** The method and the URL with its query rows, every known `{{name}}` replaced. */
export function confirmText(request: HttpRequest, variables: Record<string, string>): string {
  return `${request.method} ${endpointText({ ...request, url: joinUrl(request.url, request.params) }, variables)}`;
}

/** Whether the request has any enabled extraction or assertion for `check_response` to run. */
export function hasChecks(request: HttpRequest): boolean {
  return (request.assertions ?? []).some(isEnabled) || (request.extract ?? []).some(isEnabled);
}

/** The local time of day as HH:MM:SS. */
export function timeOfDay(at: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

export function withHistory(w: Workspace, entry: HistoryEntry): Workspace {
  return { ...w, history: [entry, ...w.history].slice(0, HISTORY_LIMIT) };
}

function responseEntry(source: 'send' | 'compare', request: HttpRequest, r: HttpResponse): NewLogEntry {
  return {
    source,
    name: request.name,
    method: request.method,
    url: r.finalUrl,
    status: r.status,
    timeMs: r.timeMs,
    sizeBytes: r.sizeBytes,
    error: null,
    timeline: r.timeline ?? null,
  };
}

function failureEntry(source: 'send' | 'compare', request: HttpRequest, e: ErrorParts, url: string): NewLogEntry {
  return { source, name: request.name, method: request.method, url, status: null, timeMs: null, sizeBytes: null, error: e.message, timeline: e.timeline };
}

export interface SendFlow {
  /** Send on the active tab (Send button, Ctrl+Enter). */
  send(): Promise<void>;
  /** Cancel on the active tab. */
  cancel(): void;
  compareEnv(environmentId: string | null): Promise<void>;
  pin(): void;
  unpin(): void;
  applyExtracted(values: Record<string, string>): void;
  /**
   * Runs the request's checks on a response the tab shows (when it has any) and, with `apply`,
   * hands the extracted values on; a failure is shown in the Tests view and the response stays.
   */
  runChecks(tabId: string, request: HttpRequest, response: HttpResponse, variables: Record<string, string>, apply: boolean): Promise<void>;
  /** Drops pending channel messages (the page goes away). */
  dispose(): void;
}

export interface SendDeps {
  store: RootStore;
  log: RequestLog;
  confirmer: Confirmer;
  /** Called right after a contract check of a response from a linked collection starts. */
  onContractCheck?(collectionId: string): void;
}

export function createSendFlow({ store, log, confirmer, onContractCheck }: SendDeps): SendFlow {
  const { actions } = store;
  const tabOf = (id: string): Tab | undefined => store.peek().tabs.find((t) => t.id === id);
  const activeTabNow = store.activeTab;

  const batcher = new MessageBatcher<StreamEvent>((batch) =>
    actions.setTabs((tabs) => tabs.map((t) => (batch.has(t.id) ? withSend(t, streamed(t.send, batch.get(t.id)!)) : t))),
  );

  const applyValues = (values: Record<string, string>) => {
    const s = store.peek();
    if (!s.workspace || Object.keys(values).length === 0) return;
    const out = applyExtracted(s.workspace, s.runtimeVariables, values);
    actions.updateWorkspace(() => out.workspace);
    actions.setRuntimeVariables(() => out.runtime);
  };

  /** Runs the checks of a response the tab shows; a failure is shown in the Tests view and the response stays. */
  const runChecks = async (tabId: string, request: HttpRequest, response: HttpResponse, variables: Record<string, string>, apply: boolean) => {
    if (!hasChecks(request)) return;
    let result: CheckResult;
    try {
      result = await api.checkResponse(request, response, variables);
    } catch (e) {
      actions.updateSend(tabId, (s) => aboutResponse(s, response, { checks: null, checksError: errorText(e) }));
      return;
    }
    // A newer answer in the meantime has its own checks.
    if (tabOf(tabId)?.response !== response) return;
    actions.updateSend(tabId, (s) => aboutResponse(s, response, { checks: result, checksError: null }));
    if (apply) applyValues(result.variables ?? {});
  };

  const startContractCheck = (tabId: string, w: Workspace, tab: Tab, request: HttpRequest, response: HttpResponse) => {
    const collection = sourceCollection(w, tab);
    if (!collection?.contract) return;
    api
      .contractCheck({
        source: collection.contract,
        ...(collection.path ? { collectionPath: collection.path } : {}),
        method: request.method,
        url: response.finalUrl,
        response,
        options: w.options,
      })
      .then(
        (report) => actions.updateSend(tabId, (s) => aboutResponse(s, response, { contract: { report, error: null } })),
        (e) => actions.updateSend(tabId, (s) => aboutResponse(s, response, { contract: { report: null, error: errorText(e) } })),
      );
    onContractCheck?.(collection.id);
  };

  const send = async () => {
    const s = store.peek();
    const w = s.workspace;
    const tab = activeTabNow();
    if (!w || !tab || tab.request.url.trim() === '') return;
    const method = tab.request.method.toUpperCase();
    // WebSocket sessions and gRPC calls have their own flows.
    if (method === 'WS' || method === 'GRPC') return;
    const tabId = tab.id;
    const context = tabContext(w, tab, s.runtimeVariables);
    const request = context.effective;
    const { variables } = context;

    if (!(await confirmer.ask(activeEnvironment(w), confirmText(tab.request, variables)))) return;
    // The core sends a reference without a value as typed; the answer says so, and where a secret's value belongs.
    const sendNote = [unresolvedNote(unresolvedNames(request, variables), secretHomeOf(sourceCollection(w, tab))), emptyBearerNote(request, variables)]
      .filter(Boolean).join(' ') || null;

    // A send still running in this tab would go on with nobody able to stop it.
    const earlier = store.sendIds.get(tabId);
    if (earlier !== undefined) api.streamStop(earlier).catch(() => {});
    stopCompare(tabId);
    batcher.flush();
    const sendId = newId();
    store.sendIds.set(tabId, sendId);
    actions.updateSend(tabId, sending);
    const current = () => store.sendIds.get(tabId) === sendId;
    const onEvent = new Channel<StreamEvent>((m) => {
      if (current()) batcher.push(tabId, m);
    });
    const origin = inCollection(w, tab);
    const options = store.peek().workspace?.options ?? w.options;
    // Written with the send's outcome, in the same drawing: a later one would redraw the frame
    // and lay the page out a second time before the answer is painted.
    let inHistory = false;
    const addHistory = (status: number | null, timeMs: number | null) => {
      if (inHistory) return;
      inHistory = true;
      actions.updateWorkspace((ws) => withHistory(ws, { id: newId(), at: Date.now(), request: deepCopy(request), status, timeMs }));
    };

    try {
      let response: HttpResponse;
      try {
        response = keepNewestEvents(await api.sendStreaming({ id: sendId, request, variables, options, ...origin, onEvent }));
      } finally {
        batcher.flush();
        onEvent.close();
      }
      if (current()) {
        log.append(responseEntry('send', request, response));
        const hasContract = !!sourceCollection(store.peek().workspace ?? w, tab)?.contract;
        actions.updateSend(tabId, () => answered(response, { contract: hasContract ? { report: null, error: null } : null, sendNote }));
        addHistory(response.status, response.timeMs);
        await runChecks(tabId, request, response, variables, true);
        startContractCheck(tabId, store.peek().workspace ?? w, tab, request, response);
      }
    } catch (e) {
      const parts = errorParts(e);
      log.append(failureEntry('send', request, parts, parts.timeline?.exchanges[0]?.url ?? request.url));
      if (current()) {
        const hint = [parts.hint, sendNote].filter(Boolean).join(' ') || undefined;
        actions.updateSend(tabId, (s) => failed(s, parts.message, parts.timeline, false, hint));
        addHistory(null, null);
      }
    } finally {
      if (current()) store.sendIds.delete(tabId);
    }
  };

  const stopCompare = (tabId: string) => {
    store.compares.get(tabId)?.abort();
    store.compares.delete(tabId);
  };

  const cancel = () => {
    const tab = activeTabNow();
    if (!tab) return;
    stopCompare(tab.id);
    const sendId = store.sendIds.get(tab.id);
    if (sendId !== undefined) api.streamStop(sendId).catch(() => {});
    // Once an answer has begun, the stopped stream still answers with what arrived.
    if (tab.live) return;
    store.sendIds.delete(tab.id);
    // The response shown before the send stays.
    if (tab.loading) actions.updateSend(tab.id, (s) => failed(s, CANCELLED_TEXT, null, true));
  };

  const pinLabel = (tab: Tab, w: Workspace, fallback: string) => tab.responseLabel ?? activeEnvironment(w)?.name ?? fallback;

  const compareEnv = async (environmentId: string | null) => {
    const s = store.peek();
    const w = s.workspace;
    const tab = activeTabNow();
    if (!w || !tab || !tab.response) return;
    const tabId = tab.id;
    const env: Environment | undefined = environmentId === null ? undefined : w.environments.find((e) => e.id === environmentId);
    const context = tabContext(w, tab, {});
    const variables = variablesInEffect(variableSources(sourceCollection(w, tab), env, {}));
    const request = context.effective;
    if (!(await confirmer.ask(env, confirmText(tab.request, variables)))) return;
    const label = env?.name ?? 'No environment';
    const latest = tabOf(tabId);
    if (!latest?.response) return;
    actions.updateTab(tabId, { pinned: { label: pinLabel(latest, w, 'No environment'), response: latest.response } });
    // A stream already running in the tab goes on showing; its answer wins.
    actions.updateSend(tabId, (s) => (s.phase === 'streaming' ? s : sending(s)));
    // A cancel in the meantime ends the tab's loading; the answer is then dropped.
    const stillWaiting = () => tabOf(tabId)?.loading === true && !store.sendIds.has(tabId);
    const origin = inCollection(w, tab);
    // A second compare replaces the first; a cancel, a send or closing the tab stops it in the core.
    stopCompare(tabId);
    const job = new AbortController();
    store.compares.set(tabId, job);
    try {
      const response = await api.sendRequest({ request, variables, options: w.options, ...origin }, job.signal);
      log.append(responseEntry('compare', request, response));
      if (!stillWaiting()) return;
      // The contract result of the response compared with stays.
      actions.updateSend(tabId, (s) => answered(response, { responseLabel: label, contract: shownOf(s)?.contract ?? null }));
      await runChecks(tabId, request, response, variables, false);
    } catch (e) {
      // Whoever stopped it has put the tab right.
      if (isAbort(e)) return;
      const parts = errorParts(e);
      log.append(failureEntry('compare', request, parts, request.url));
      if (stillWaiting()) actions.updateSend(tabId, (s: SendState) => failed(s, parts.message, parts.timeline, true, parts.hint));
    } finally {
      if (store.compares.get(tabId) === job) store.compares.delete(tabId);
    }
  };

  const pin = () => {
    const w = store.peek().workspace;
    const tab = activeTabNow();
    if (!w || !tab?.response) return;
    actions.updateTab(tab.id, { pinned: { label: `${pinLabel(tab, w, 'pinned')} @ ${timeOfDay()}`, response: tab.response } });
  };

  const unpin = () => {
    const tab = activeTabNow();
    if (tab) actions.updateTab(tab.id, { pinned: null });
  };

  return { send, cancel, compareEnv, pin, unpin, applyExtracted: applyValues, runChecks, dispose: () => batcher.dispose() };
}
