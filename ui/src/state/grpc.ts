// The gRPC flow of a tab: describe the schema and invoke a call, both after the
// protected-environment question; send more messages, end the request stream, cancel. Call
// events reach the tabs in batches keyed by call id; a batch for an id no tab holds is dropped.
//
// A tab's answer is applied only while the tab's send id is still the one the call started
// with; the log entry and the history entry are written in any case.
import { api, errorText } from '../ipc';
import { applyCallEvents, callKind, findGrpcMethod, grpcDefaults, schemaKey } from '../model/grpcCall';
import { grpcSchemaStore, type GrpcSchemaStore } from './grpcSchema';
import type { SchemaDescription } from '../model/grpc';
import { deepCopy, newId } from '../model/model';
import type { CallEvent, GrpcSession } from '../model/realtime';
import type { HttpResponse } from '../model/response';
import { answered, failed, IDLE, sending, type SendState } from '../model/send';
import { withSend, type Tab } from '../model/tab';
import { MessageBatcher } from './batcher';
import type { Confirmer } from './confirm';
import { activeEnvironment, inCollection, tabContext } from './derived';
import type { RequestLog } from './requestLog';
import type { RootStore } from './rootState';
import { confirmText, errorParts, withHistory, type SendFlow } from './send';

export const CANCELLED_CALL = 'Call cancelled.';

export interface GrpcFlow {
  /** Invoke on the active tab (Invoke, Ctrl+Enter, the start view); nothing while it is loading. */
  call(): Promise<void>;
  /** Sends one more message on the active tab's open call. */
  sendMessage(text: string): void;
  /** Closes the request stream of the active tab's open call. */
  end(): void;
  /** Cancels the active tab's call, or forgets a call that never registered. */
  cancel(): void;
  /** `grpc_describe` for the tab; null when the user declined under a protected environment. */
  describe(tabId: string, signal?: AbortSignal): Promise<SchemaDescription | null>;
  dispose(): void;
}

export interface GrpcDeps {
  store: RootStore;
  log: RequestLog;
  confirmer: Confirmer;
  checks: Pick<SendFlow, 'runChecks'>;
  schemas?: GrpcSchemaStore;
}

/**
 * The tab's send after its call failed: the call's own send fails; a tab whose call was cancelled
 * shows the failure instead of the cancel; a send started since in the tab is left alone.
 */
function callFailed(s: SendState, message: string, mine: boolean): SendState {
  if (!mine && (s.phase === 'sending' || s.phase === 'streaming')) return s;
  return failed(s, message, s.phase === 'failed' ? s.timeline : null, true);
}

export function createGrpcFlow({ store, log, confirmer, checks, schemas = grpcSchemaStore }: GrpcDeps): GrpcFlow {
  const { actions } = store;
  const tabOf = (id: string): Tab | undefined => store.peek().tabs.find((t) => t.id === id);
  const active = store.activeTab;
  const batcher = new MessageBatcher<CallEvent>((batch) =>
    actions.setTabs((tabs) => tabs.map((t) => (t.grpc && batch.has(t.grpc.id) ? { ...t, grpc: applyCallEvents(t.grpc, batch.get(t.grpc.id)!) } : t))),
  );
  const contextOf = (tab: Tab) => {
    const s = store.peek();
    return s.workspace ? tabContext(s.workspace, tab, s.runtimeVariables) : null;
  };
  const mayGo = (tab: Tab, variables: Record<string, string>) => {
    const w = store.peek().workspace;
    return w ? confirmer.ask(activeEnvironment(w), confirmText({ ...tab.request, method: 'GRPC' }, variables)) : Promise.resolve(false);
  };

  const describe = async (tabId: string, signal?: AbortSignal) => {
    const tab = tabOf(tabId);
    const context = tab && contextOf(tab);
    if (!tab || !context) return null;
    // Compiling .proto files sends nothing, so only reflection asks.
    if (grpcDefaults(tab.request.grpc).source !== 'proto' && !(await mayGo(tab, context.variables))) return null;
    const w = store.peek().workspace!;
    return api.grpcDescribe(context.effective, context.variables, w.options, inCollection(w, tab), signal);
  };

  const call = async () => {
    const first = active();
    if (!first || first.loading || first.request.url.trim() === '' || !contextOf(first)) return;
    const tabId = first.id;
    if (!(await mayGo(first, contextOf(first)!.variables))) return;
    const tab = tabOf(tabId);
    const context = tab && contextOf(tab);
    if (!tab || !context || tab.loading) return;
    const { effective: request, variables } = context;
    const settings = grpcDefaults(tab.request.grpc);
    const method = findGrpcMethod(schemas.get(schemaKey(context.endpoint, settings)).schema, settings);
    const callId = newId();
    const sendId = newId();
    const session: GrpcSession = {
      id: callId, state: 'connecting', call: method ? callKind(method) : null, halfClosed: false, startedAt: Date.now(), events: [], error: null,
    };
    store.sendIds.set(tabId, sendId);
    actions.updateTab(tabId, { grpc: session, send: sending(IDLE) });
    const current = () => store.sendIds.get(tabId) === sendId;
    const w = store.peek().workspace!;
    let outcome: { status: number | null; timeMs: number | null } = { status: null, timeMs: null };
    try {
      let response: HttpResponse;
      try {
        response = await api.grpcCall(callId, request, variables, w.options, (m) => batcher.push(callId, m), inCollection(w, tab));
      } finally {
        batcher.flush();
      }
      outcome = { status: response.status, timeMs: response.timeMs };
      log.append({
        source: 'send', name: request.name, method: 'GRPC', url: response.finalUrl, status: response.status, timeMs: response.timeMs,
        sizeBytes: response.sizeBytes, error: response.status >= 400 ? response.statusText : null, timeline: null,
      });
      if (current()) {
        actions.updateSend(tabId, () => answered(response));
        await checks.runChecks(tabId, request, response, variables, true);
      }
    } catch (e) {
      const { message } = errorParts(e);
      const mine = current();
      actions.setTabs((tabs) =>
        tabs.map((t) =>
          t.grpc?.id === callId
            ? withSend({ ...t, grpc: { ...t.grpc, state: 'closed', error: message } }, callFailed(t.send, message, t.id === tabId && mine))
            : t,
        ),
      );
    } finally {
      if (current()) store.sendIds.delete(tabId);
    }
    actions.updateWorkspace((w) => withHistory(w, { id: newId(), at: Date.now(), request: deepCopy(request), ...outcome }));
  };

  const sendMessage = (text: string) => {
    const tab = active();
    const session = tab?.grpc;
    if (!tab || !session || session.state !== 'open') return;
    api
      .grpcSend(session.id, text, contextOf(tab)?.variables ?? {})
      .catch((e) => batcher.push(session.id, { kind: 'error', message: errorText(e), atMs: Date.now() }));
  };

  const end = () => {
    const session = active()?.grpc;
    if (session?.state === 'open') api.grpcEnd(session.id).catch(() => {});
  };

  const cancel = () => {
    const tab = active();
    if (!tab) return;
    if (tab.grpc && tab.grpc.state !== 'closed') {
      api.grpcCancel(tab.grpc.id).catch(() => {});
      return;
    }
    if (!tab.loading) return;
    store.sendIds.delete(tab.id);
    actions.updateSend(tab.id, (s) => failed(s, CANCELLED_CALL, null, true));
  };

  return { call, sendMessage, end, cancel, describe, dispose: () => batcher.dispose() };
}
