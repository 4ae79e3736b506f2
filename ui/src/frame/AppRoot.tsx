// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through the root store, the components below only report what the user did.
// Here: the store, the page's flows and subscriptions, and the layout. Panels: PanelHost.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, mcpApi } from '../ipc';
import type { Collection } from '../model/types';
import { ApprovalHost } from '../features/agents';
import { editorMode } from '../features/request-editor';
import { ConsolePanel } from '../features/console';
import { envColorStyle } from '../features/environments';
import { createLeakGuard, LeakGuardContext, LeakGuardHost, useLeakCounts } from '../features/leak-guard';
import { useContracts } from '../features/contract';
import { isWebSocketMethod, wsSettingsOf } from '../features/realtime';
import { createConfirmer } from '../state/confirm';
import { activeEnvironment, variablesFor } from '../state/derived';
import { createGrpcFlow } from '../state/grpc';
import { loadWorkspace, type LoadResult } from '../state/load';
import { requestLog } from '../state/requestLog';
import { useActiveTab, useRootState } from '../state/rootState';
import { saveActiveTab } from '../state/activeTab';
import { mcpChangeNotice } from '../model/mcpChange';
import { takeAgentEdit } from '../state/reconcile';
import { createSendFlow } from '../state/send';
import { useShortcuts } from '../state/shortcuts';
import * as ops from '../state/tabs';
import { createWsFlow } from '../state/ws';
import { CloseConfirm } from './CloseConfirm';
import { DiskBanner } from './DiskBanner';
import { FolderNotices } from './FolderNotices';
import { Frame, Loading } from './Frame';
import { PanelHost } from './PanelHost';
import { QuitProblems } from './QuitProblems';
import { ProtectedConfirm } from './ProtectedConfirm';
import type { Root } from './root';
import { SaveBanners } from './SaveBanners';
import { ServiceHost } from './ServiceHost';
import { SidebarHost } from './SidebarHost';
import { TabBarHost } from './TabBarHost';
import { TopBarHost } from './TopBarHost';
import { useCloseGuard } from './useCloseGuard';
import { useWorkspaceSaving } from './useWorkspaceSaving';
import { Workbench } from './Workbench';

const NO_COLLECTIONS: Collection[] = [];

export interface AppRootProps {
  /** The stored workspace asked for before the root was drawn, taken once by the first mount. */
  takeInitialLoad?: () => Promise<LoadResult> | undefined;
}

export function AppRoot({ takeInitialLoad }: AppRootProps = {}) {
  const { state, actions, store } = useRootState();
  const { workspace, loadError } = state;
  const { tab, context } = useActiveTab(state);
  const [focusExample, setFocusExample] = useState<{ tabId: string; id: string } | null>(null);
  const confirmer = useMemo(createConfirmer, []);
  // Kept across renders so that the response side, which takes it, is left alone by a key.
  const tabId = tab?.id;
  const onExampleSaved = useCallback((id: string | null) => id && tabId !== undefined && setFocusExample({ tabId, id }), [tabId]);
  // A new tab takes the keyboard in its URL field once it is drawn.
  const [focusUrlOf, setFocusUrlOf] = useState<string | null>(null);
  const openNewTab = useCallback(() => {
    actions.updateTabs((s) => ops.openNew(s));
    setFocusUrlOf(store.activeTab()?.id ?? null);
  }, [actions, store]);
  useEffect(() => {
    if (focusUrlOf === null || focusUrlOf !== tab.id) return;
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
    const pending = takeInitialLoad?.() ?? loadWorkspace(job.signal);
    pending.then((r) => !job.signal.aborted && actions.loaded(r.workspace, r.error), () => {});
    return () => job.abort();
  }, [actions]);

  const { sync, saveProblems, unsavedFlag, saveNow, saveSoon, notSaved } = useWorkspaceSaving(store, workspace, loadError === null);
  const notices = sync.notices;
  useEffect(
    () =>
      mcpApi.onChange((change) => {
        const before = store.peek().workspace;
        const notice = before ? mcpChangeNotice(before, change) : null;
        actions.updateBoth((s) => takeAgentEdit(s, change));
        if (notice) notices.push('info', notice);
      }),
    [actions, store, notices],
  );
  const tell = useCallback((text: string) => notices.push('info', text), [notices]);
  const leaks = useLeakCounts(workspace?.collections ?? NO_COLLECTIONS, guard);
  const envStyle = useMemo(() => (workspace ? envColorStyle(activeEnvironment(workspace)) : undefined), [workspace]);

  const { closing, pendingClose, pendingQuitProblems } = useCloseGuard(store, actions, state.tabs, saveNow, notSaved, unsavedFlag);
  const save = () => saveActiveTab(store, saveSoon);
  // A WebSocket tab connects, or sends the composer's message while open; nothing while connecting.
  const sendShortcut = () => {
    const current = store.activeTab();
    if (current && editorMode(current.request.method) === 'grpc') return void grpcFlow.call();
    if (!current || !isWebSocketMethod(current.request.method)) return void flow.send();
    if (current.request.url.trim() === '' || current.ws?.state === 'connecting') return;
    if (current.ws?.state === 'open') return wsFlow.send(wsSettingsOf(current.request.ws).message);
    void wsFlow.connect();
  };
  // Ctrl+Tab and Ctrl+Shift+Tab: the next or the previous tab, round from the last to the first.
  const stepTab = (by: number) => {
    const { tabs } = store.peek();
    const at = tabs.findIndex((t) => t.id === store.activeTab()?.id);
    if (tabs.length > 1 && at >= 0) actions.focusTab(tabs[(at + by + tabs.length) % tabs.length].id);
  };
  // Ctrl+Enter sends from anywhere, also while a send runs (the new one replaces it).
  useShortcuts({
    send: sendShortcut,
    save,
    newTab: openNewTab,
    closeTab: () => closing((s) => ops.close(s, s.activeId)),
    console: actions.toggleConsole,
    settings: () => actions.togglePanel('settings'),
    nextTab: () => stepTab(1),
    previousTab: () => stepTab(-1),
  });

  if (!workspace) return <Loading />;

  const root: Root = {
    state, store, actions, workspace, tab, context, confirmer, guard, contracts, flow, wsFlow, grpcFlow, sync, leaks, save, saveSoon, sendShortcut, closing,
    focusExample,
    onExampleSaved,
    variablesFor: (c) => variablesFor(workspace, c, state.runtimeVariables),
    importCurl: (text) => api.importCurl(text).then((request) => actions.updateTabs((s) => ops.pastedCurl(s, request))),
  };
  const stored = () => {
    const now = store.peek();
    const source = store.activeTab()?.source;
    return source ? now.workspace?.collections.find((c) => c.id === source.collectionId)?.requests.find((r) => r.id === source.requestId) : undefined;
  };
  const pending = confirmer.pending.get();
  const frame = (
    <Frame
      loadError={loadError}
      saveBanner={<SaveBanners store={store} actions={actions} guard={guard} sync={sync} problems={saveProblems} saveNow={saveNow} saveSoon={saveSoon} />}
      envStyle={envStyle}
      topBar={
        <TopBarHost
          actions={actions}
          environments={workspace.environments}
          activeEnvironmentId={workspace.activeEnvironmentId}
          options={workspace.options}
          panel={state.panel}
          settingsSection={state.settingsSection}
          consoleOpen={state.consoleOpen}
        />
      }
      console={state.consoleOpen ? <ConsolePanel onClose={actions.toggleConsole} /> : undefined}
      sidebar={
        <SidebarHost
          collections={workspace.collections}
          history={workspace.history}
          activeRequestId={tab.source?.requestId ?? null}
          git={sync.git}
          contracts={contracts.states}
          leaks={leaks}
          actions={actions}
          store={store}
          guard={guard}
          reloadFolder={sync.reload}
          saveSoon={saveSoon}
          tell={tell}
        />
      }
      tabBar={
        <TabBarHost tabs={state.tabs} activeId={tab.id} actions={actions} onNew={openNewTab} closing={closing} />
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
          {pendingQuitProblems && <QuitProblems pending={pendingQuitProblems} />}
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
