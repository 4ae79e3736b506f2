// The WebSocket flow of a tab: connect under a fresh session id, send, ping, disconnect
// (also while connecting), clear, and save a message from the timeline. Events reach the tab
// in batches keyed by session id; a batch for an id no tab holds any more is dropped.
import { api, Channel, errorText } from '../ipc';
import { applyWsEvents, timelineMessageName, type WsChannelMessage, wsSettingsOf } from '../model/ws';
import { deepCopy, newId } from '../model/model';
import type { Tab } from '../model/tab';
import { joinUrl } from '../model/url';
import { MessageBatcher } from './batcher';
import type { Confirmer } from './confirm';
import { activeEnvironment, endpointText, inCollection, tabContext } from './derived';
import type { RootStore } from './rootState';
import { confirmText, withHistory } from './send';

export const CANCELLED_CONNECT = 'Cancelled while connecting.';

export interface WsFlow {
  connect(): Promise<void>;
  send(text: string): void;
  ping(): void;
  disconnect(): void;
  clear(): void;
  saveFromTimeline(text: string): void;
  dispose(): void;
}

export function createWsFlow({ store, confirmer }: { store: RootStore; confirmer: Confirmer }): WsFlow {
  const { actions } = store;
  const active = store.activeTab;
  const batcher = new MessageBatcher<WsChannelMessage>((batch) =>
    actions.setTabs((tabs) => tabs.map((t) => (t.ws && batch.has(t.ws.id) ? { ...t, ws: applyWsEvents(t.ws, batch.get(t.ws.id)!) } : t))),
  );
  const updateSession = (id: string, patch: (ws: NonNullable<Tab['ws']>) => Partial<NonNullable<Tab['ws']>>) =>
    actions.setTabs((tabs) => tabs.map((t) => (t.ws?.id === id ? { ...t, ws: { ...t.ws, ...patch(t.ws) } } : t)));
  const variablesOf = (tab: Tab) => {
    const s = store.peek();
    return s.workspace ? tabContext(s.workspace, tab, s.runtimeVariables).variables : {};
  };

  const connect = async () => {
    const s = store.peek();
    const w = s.workspace;
    const tab = active();
    if (!w || !tab || tab.ws?.state === 'connecting') return;
    const { effective: request, variables } = tabContext(w, tab, s.runtimeVariables);
    if (!(await confirmer.ask(activeEnvironment(w), confirmText(tab.request, variables)))) return;
    const id = newId();
    const url = endpointText({ ...tab.request, url: joinUrl(tab.request.url, tab.request.params) }, variables);
    actions.updateTab(tab.id, { ws: { id, state: 'connecting', url, startedAt: Date.now(), open: null, events: tab.ws?.events ?? [], error: null, dropped: tab.ws?.dropped ?? 0, droppedTotals: tab.ws?.droppedTotals } });
    const onEvent = new Channel<WsChannelMessage>((m) => batcher.push(id, m));
    let status: number | null = null;
    try {
      const open = await api.wsConnect({ id, request, variables, options: w.options, onEvent, ...inCollection(w, tab) });
      if (open.kind === 'open') status = open.status;
      if (store.closingSessions.delete(id)) api.wsClose(id, 1000, '').catch(() => {});
    } catch (e) {
      store.closingSessions.delete(id);
      onEvent.close();
      batcher.flush();
      updateSession(id, () => ({ state: 'closed', error: errorText(e) }));
    }
    actions.updateWorkspace((ws) => withHistory(ws, { id: newId(), at: Date.now(), request: deepCopy(request), status, timeMs: null }));
  };

  const send = (text: string) => {
    const tab = active();
    const session = tab?.ws;
    if (!tab || !session || session.state !== 'open' || text === '') return;
    api.wsSend(session.id, text, false, variablesOf(tab)).catch((e) => batcher.push(session.id, { kind: 'error', message: errorText(e), atMs: Date.now() }));
  };

  const ping = () => {
    const session = active()?.ws;
    if (session) api.wsPing(session.id).catch(() => {});
  };

  const disconnect = () => {
    const tab = active();
    const session = tab?.ws;
    if (!tab || !session || session.state === 'closed') return;
    if (session.state === 'connecting') {
      // The connection, should it open later, is closed at once; its events no longer reach
      // this tab, whose session now has another id.
      store.closingSessions.add(session.id);
      actions.updateTab(tab.id, { ws: { ...session, state: 'closed', error: CANCELLED_CONNECT, id: newId() } });
      return;
    }
    updateSession(session.id, () => ({ state: 'closing' }));
    api.wsClose(session.id, 1000, '').catch(() => updateSession(session.id, () => ({ state: 'closed' })));
  };

  const clear = () => {
    const tab = active();
    if (tab?.ws) actions.updateTab(tab.id, { ws: { ...tab.ws, events: [], dropped: 0, droppedTotals: undefined } });
  };

  const saveFromTimeline = (text: string) => {
    const tab = active();
    if (!tab) return;
    const block = wsSettingsOf(tab.request.ws);
    const saved = [...block.saved, { id: newId(), name: timelineMessageName(text), body: text, format: block.format }];
    actions.updateTab(tab.id, { request: { ...tab.request, ws: { ...block, saved } }, dirty: true });
  };

  return { connect, send, ping, disconnect, clear, saveFromTimeline, dispose: () => batcher.dispose() };
}
