// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through the root store, the components below only report what the user did.
// Here: the store, the page's flows and subscriptions, and the layout. Panels: PanelHost.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, inShell, listen, mcpApi } from '../ipc';
import type { Tab } from '../model/tab';
import type { Collection } from '../model/types';
import { applyMcpChange } from '../model/mcpChange';
import { ApprovalHost } from '../features/agents';
import { editorMode } from '../features/request-editor';
import { ConsolePanel } from '../features/console';
import { envColorStyle } from '../features/environments';
import { createLeakGuard, LeakGuardContext, LeakGuardHost, useLeakCounts } from '../features/leak-guard';
import { useContracts } from '../features/contract';
import { isWebSocketMethod, wsSettingsOf } from '../features/realtime';
import { useAutosave } from '../state/autosave';
import { createCloseAsker, saveAll, unsavedAmong, type CloseChoice } from '../state/closeGuard';
import { createConfirmer } from '../state/confirm';
import { activeEnvironment, variablesFor } from '../state/derived';
import { useFolderSync } from '../state/folderSync';
import { createGrpcFlow } from '../state/grpc';
import { loadWorkspace } from '../state/load';
import { requestLog } from '../state/requestLog';
import { useActiveTab, useRootState, type RootStore } from '../state/rootState';
import { saveTab } from '../state/save';
import { createSendFlow } from '../state/send';
import { useShortcuts } from '../state/shortcuts';
import * as ops from '../state/tabs';
import { createWsFlow } from '../state/ws';
import { CloseConfirm } from './CloseConfirm';
import { FolderNotices } from './FolderNotices';
import { Frame, Loading } from './Frame';
import { PanelHost } from './PanelHost';
import { ProtectedConfirm } from './ProtectedConfirm';
import type { Root } from './root';
import { ServiceHost } from './ServiceHost';
import { SidebarHost } from './SidebarHost';
import { TabBar } from './TabBar';
import { TopBarHost } from './TopBarHost';
import { Workbench } from './Workbench';

/** Stops what a closing tab still runs; failures are ignored, the tab goes in any case. */
export function endActivity(store: RootStore, tabs: Tab[]): void {
  for (const tab of tabs) {
    const sendId = store.sendIds.get(tab.id);
    if (sendId !== undefined) api.streamStop(sendId).catch(() => {});
    // A call nobody can see any more would run on, a stream without a deadline for ever.
    if (tab.grpc && tab.grpc.state !== 'closed') api.grpcCancel(tab.grpc.id).catch(() => {});
    if (tab.ws && tab.ws.state !== 'closed') {
      store.closingSessions.add(tab.ws.id);
      api.wsClose(tab.ws.id, 1001, 'Tab closed').catch(() => {});
    }
    // An answer still on its way finds no send id and is dropped.
    store.sendIds.delete(tab.id);
  }
}

const NO_COLLECTIONS: Collection[] = [];

export function DiskBanner({ onLoad, onKeep }: { onLoad(): void; onKeep(): void }) {
  return (
    <div class="banner disk-banner">
      <span>This request changed on disk (a git pull or another editor) while you were editing it.</span>
      <span class="spacer" />
      <button type="button" class="btn btn-sm" onClick={onLoad}>
        Load disk version
      </button>
      <button type="button" class="btn btn-sm" title="Saving will write your version over the file" onClick={onKeep}>
        Keep my edits
      </button>
    </div>
  );
}

export function AppRoot() {
  const { state, actions, store } = useRootState();
  const { workspace, loadError } = state;
  const { tab, context } = useActiveTab(state);
  const [focusExample, setFocusExample] = useState<{ tabId: string; id: string } | null>(null);
  const confirmer = useMemo(createConfirmer, []);
  const closeAsker = useMemo(createCloseAsker, []);
  // A new tab takes the keyboard in its URL field once it is drawn.
  const [focusUrlOf, setFocusUrlOf] = useState<string | null>(null);
  const openNewTab = useCallback(() => {
    actions.updateTabs((s) => ops.openNew(s));
    setFocusUrlOf(store.peek().activeTabId);
  }, [actions, store]);
  useEffect(() => {
    if (focusUrlOf === null || focusUrlOf !== state.activeTabId) return;
    setFocusUrlOf(null);
    document.querySelector<HTMLElement>('[aria-label="URL"]')?.focus();
  });
  const contracts = useContracts(workspace);
  const refreshContract = useRef(contracts.refresh);
  refreshContract.current = contracts.refresh;
  const flow = useMemo(
    () => createSendFlow({ store, log: requestLog, confirmer, onContractCheck: (id) => refreshContract.current(id) }),
    [store, confirmer],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  const guard = useMemo(() => createLeakGuard(store), [store]);
  const wsFlow = useMemo(() => createWsFlow({ store, confirmer }), [store, confirmer]);
  useEffect(() => () => wsFlow.dispose(), [wsFlow]);
  const grpcFlow = useMemo(() => createGrpcFlow({ store, log: requestLog, confirmer, checks: flow }), [store, confirmer, flow]);
  useEffect(() => () => grpcFlow.dispose(), [grpcFlow]);

  useEffect(() => {
    const job = new AbortController();
    loadWorkspace(job.signal).then((r) => actions.loaded(r.workspace, r.error), () => {});
    return () => job.abort();
  }, [actions]);
  useEffect(() => mcpApi.onChange((change) => actions.updateWorkspace((w) => applyMcpChange(w, change))), [actions]);

  const sync = useFolderSync(store, workspace);
  const leaks = useLeakCounts(workspace?.collections ?? NO_COLLECTIONS, guard);
  useAutosave(workspace, loadError === null, sync.saving);
  const envStyle = useMemo(() => (workspace ? envColorStyle(activeEnvironment(workspace)) : undefined), [workspace]);

  const closeNow = useCallback(
    (run: (s: ops.TabsState) => ops.Closed) =>
      actions.updateTabs((s) => {
        const { next, ended } = run(s);
        endActivity(store, ended);
        return next;
      }),
    [actions, store],
  );
  // Saves the tabs the user chose to keep; false when one has no stored place yet: the save
  // dialog then asks for it and nothing closes.
  const keepEdits = useCallback(
    (tabs: Tab[]): boolean => {
      const now = store.peek();
      if (!now.workspace) return false;
      const saved = saveAll(now.workspace, tabs);
      actions.updateWorkspace(() => saved.workspace);
      for (const { id, patch } of saved.patches) actions.updateTab(id, patch);
      if (saved.homeless.length === 0) return true;
      actions.focusTab(saved.homeless[0].id);
      actions.openPanel('save');
      return false;
    },
    [actions, store],
  );
  // Asks once when the tabs to close hold unsaved edits; closes on "Save" (when all saved) and "Don't save".
  const closing = useCallback(
    (run: (s: ops.TabsState) => ops.Closed) => {
      const now = store.peek();
      const unsaved = unsavedAmong(run({ tabs: now.tabs, activeId: now.activeTabId }).ended);
      if (unsaved.length === 0) return closeNow(run);
      void closeAsker.ask(unsaved).then((choice: CloseChoice) => {
        if (choice === 'cancel' || (choice === 'save' && !keepEdits(unsaved))) return;
        closeNow(run);
      });
    },
    [store, closeNow, closeAsker, keepEdits],
  );
  // Quitting from the tray: the core asks the page only while some tab holds unsaved edits.
  const anyUnsaved = state.tabs.some((t) => t.dirty);
  const toldUnsaved = useRef(false);
  useEffect(() => {
    // The core starts with "none"; it hears only of changes.
    if (anyUnsaved === toldUnsaved.current) return;
    toldUnsaved.current = anyUnsaved;
    if (inShell()) api.traySetUnsaved(anyUnsaved).catch(() => {});
  }, [anyUnsaved]);
  useEffect(
    () =>
      listen('quit-requested', () => {
        const unsaved = unsavedAmong(store.peek().tabs);
        const quit = () => void api.trayQuit().catch(() => {});
        if (unsaved.length === 0) return quit();
        void closeAsker.ask(unsaved, true).then((choice) => {
          if (choice === 'cancel' || (choice === 'save' && !keepEdits(unsaved))) return;
          quit();
        });
      }),
    [store, closeAsker, keepEdits],
  );
  const save = () => {
    const now = store.peek();
    const current = now.tabs.find((t) => t.id === now.activeTabId);
    if (!now.workspace || !current) return;
    const outcome = saveTab(now.workspace, current);
    if (outcome.kind === 'dialog') return actions.openPanel('save');
    actions.updateWorkspace(() => outcome.workspace);
    actions.updateTab(current.id, outcome.patch);
  };
  // A WebSocket tab connects, or sends the composer's message while open; nothing while connecting.
  const sendShortcut = () => {
    const now = store.peek();
    const current = now.tabs.find((t) => t.id === now.activeTabId) ?? now.tabs[0];
    if (current && editorMode(current.request.method) === 'grpc') return void grpcFlow.call();
    if (!current || !isWebSocketMethod(current.request.method)) return void flow.send();
    if (current.request.url.trim() === '' || current.ws?.state === 'connecting') return;
    if (current.ws?.state === 'open') return wsFlow.send(wsSettingsOf(current.request.ws).message);
    void wsFlow.connect();
  };
  // Ctrl+Enter sends from anywhere, also while a send runs (the new one replaces it).
  useShortcuts({
    send: sendShortcut,
    save,
    newTab: openNewTab,
    closeTab: () => closing((s) => ops.close(s, s.activeId)),
    console: actions.toggleConsole,
    settings: () => actions.togglePanel('settings'),
  });

  if (!workspace) return <Loading />;

  const root: Root = {
    state, store, actions, workspace, tab, context, confirmer, guard, contracts, flow, wsFlow, grpcFlow, sync, leaks, save, sendShortcut, closing,
    focusExample,
    onExampleSaved: (id) => id && setFocusExample({ tabId: tab.id, id }),
    variablesFor: (c) => variablesFor(workspace, c, state.runtimeVariables),
    importCurl: (text) => api.importCurl(text).then((request) => actions.updateTabs((s) => ops.pastedCurl(s, request))),
  };
  const stored = () => {
    const now = store.peek();
    const source = now.tabs.find((t) => t.id === now.activeTabId)?.source;
    return source ? now.workspace?.collections.find((c) => c.id === source.collectionId)?.requests.find((r) => r.id === source.requestId) : undefined;
  };
  const pending = confirmer.pending.get();
  const pendingClose = closeAsker.pending.get();
  const frame = (
    <Frame
      loadError={loadError}
      envStyle={envStyle}
      topBar={<TopBarHost root={root} />}
      console={state.consoleOpen ? <ConsolePanel onClose={actions.toggleConsole} /> : undefined}
      sidebar={<SidebarHost root={root} />}
      tabBar={
        <TabBar
          tabs={state.tabs}
          activeId={tab.id}
          onSelect={actions.focusTab}
          onNew={openNewTab}
          onClose={(id) => closing((s) => ops.close(s, id))}
          onCloseOthers={(id) => closing((s) => ops.closeOthers(s, id))}
          onCloseRight={(id) => closing((s) => ops.closeToTheRight(s, id))}
          onDuplicate={(id) => actions.updateTabs((s) => ops.duplicate(s, id))}
          onRename={(id, name) => actions.updateTabs((s) => ops.rename(s, id, name))}
        />
      }
      diskBanner={
        tab.diskChanged ? (
          <DiskBanner
            onLoad={() => actions.updateTabs((s) => ops.loadDiskVersion(s, s.activeId, stored()))}
            onKeep={() => actions.updateTabs((s) => ops.keepMyEdits(s, s.activeId))}
          />
        ) : undefined
      }
      split={<Workbench root={root} />}
      overlays={
        <>
          {pending && <ProtectedConfirm key={pending.env.id + pending.text} pending={pending} />}
          {pendingClose && <CloseConfirm pending={pendingClose} />}
          <FolderNotices strip={sync.notices} />
          <LeakGuardHost guard={guard} collections={workspace.collections} />
          <PanelHost root={root} />
          <ServiceHost panel={state.panel} />
          <ApprovalHost />
        </>
      }
    />
  );
  // The guard reaches every view below, for the actions that send data out.
  return <LeakGuardContext.Provider value={guard}>{frame}</LeakGuardContext.Provider>;
}
