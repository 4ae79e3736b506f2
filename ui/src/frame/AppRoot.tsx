// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through here, the components below only report what the user did.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, call, errorText, listen, writeClipboard } from '../ipc';
import type { Tab } from '../model/tab';
import { displayName, newId } from '../model/model';
import type { Assertion, Collection, Extraction, HistoryEntry, HttpRequest, JsonObject, MockExample } from '../model/types';
import { exampleAsResponse, exampleFromResponse, exampleLabel } from '../model/examples';
import { applyMcpChange, type McpChange } from '../model/mcpChange';
import { RequestEditor, VariableSourcesProvider, editorMode } from '../features/request-editor';
import { ResponseViewer } from '../features/response-viewer';
import { TableView } from '../features/response-table';
import { ConsolePanel, ConsoleToggle } from '../features/console';
import { envColorStyle } from '../features/environments';
import { NetworkIndicator } from '../features/network';
import { createLeakGuard, LeakGuardContext, LeakGuardHost, useLeakCounts } from '../features/leak-guard';
import { createConfirmer } from '../state/confirm';
import { requestLog } from '../state/requestLog';
import { confirmText, createSendFlow } from '../state/send';
import { introspectionQuery } from '../features/graphql';
import { Sidebar } from '../features/sidebar';
import {
  ContractSettings, ContractTab, DriftDialog, contractArgs, driftMark, useContracts, withNewRequests, type Endpoint,
} from '../features/contract';
import { RunnerDialog } from '../features/runner';
import { useAutosave } from '../state/autosave';
import * as tree from '../state/collectionActions';
import * as flows from '../state/collectionFlows';
import { useFolderSync } from '../state/folderSync';
import { useShortcuts } from '../state/shortcuts';
import { environmentValues } from '../model/model';
import { activeEnvironment, hostOf, inCollection } from '../state/derived';
import { loadWorkspace } from '../state/load';
import { useActiveTab, useRootState, type RootStore } from '../state/rootState';
import { saveAs, saveTab, type SaveTarget } from '../state/save';
import { storedSplit, storeSplit } from '../state/split';
import * as ops from '../state/tabs';
import { FolderNotices } from './FolderNotices';
import { Frame, Loading } from './Frame';
import { PanelHost } from './PanelHost';
import { ProtectedConfirm } from './ProtectedConfirm';
import { SplitHandle } from './SplitHandle';
import { StartPanel } from './StartPanel';
import { TabBar } from './TabBar';
import { TopBar } from './TopBar';
import { CrashConsentPrompt, CrashReviewDialog } from '../features/crash';
import { FeedbackDialog, setCurrentView } from '../features/feedback';
import { UpdateDialog, UpdatePill, WhatsNewDialog, startUpdateChecks } from '../features/updates';
import { WsComposer } from '../features/realtime/WsComposer';
import { WsSessionPanel } from '../features/realtime/WsSessionPanel';
import { isWebSocketMethod, wsSettingsOf } from '../features/realtime/format';
import { createWsFlow } from '../state/ws';
import { createGrpcFlow } from '../state/grpc';
import { GrpcCallView, GrpcStartView, callKind, findGrpcMethod, grpcDefaults, grpcSchemaStore, schemaKey } from '../features/grpc';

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
  const [split, setSplit] = useState(storedSplit);
  // The collection the mock dialog opened for, and the example "Save as example" just added.
  const [mockCollectionId, setMockCollectionId] = useState<string | null>(null);
  // The collection and request the load-test panel was opened for.
  const [loadTestFor, setLoadTestFor] = useState<{ collectionId: string; requestId: string | null } | null>(null);
  const [focusExample, setFocusExample] = useState<{ tabId: string; id: string } | null>(null);
  const splitBox = useRef<HTMLDivElement>(null);
  const [docsFor, setDocsFor] = useState<string | null>(null);
  const [runnerFor, setRunnerFor] = useState<string | null>(null);
  // The code panel and "Copy as cURL" write the request as it is sent, with the variables in effect.
  const codeFor = useMemo(
    () => ({ request: context?.effective ?? tab.request, variables: context?.variables ?? {}, collectionId: tab.source?.collectionId }),
    [context, tab],
  );
  const copyCurl = async () => {
    const text = await api.generateCode(codeFor.request, codeFor.variables, 'curl', codeFor.collectionId);
    const go = await guard.guardText(text, { title: 'Copy as cURL', when: 'in the copied command', continueLabel: 'Copy anyway' });
    if (!go) throw new Error('Copy cancelled');
    await writeClipboard(text);
  };
  const confirmer = useMemo(createConfirmer, []);
  const contracts = useContracts(workspace);
  const refreshContract = useRef(contracts.refresh);
  refreshContract.current = contracts.refresh;
  const [driftFor, setDriftFor] = useState<string | null>(null);
  const flow = useMemo(
    () => createSendFlow({ store, log: requestLog, confirmer, onContractCheck: (id) => refreshContract.current(id) }),
    [store, confirmer],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  useEffect(() => setCurrentView(state.panel), [state.panel]);
  useEffect(startUpdateChecks, []);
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

  useEffect(
    () => listen<McpChange>('mcp-change', (change) => actions.updateWorkspace((w) => applyMcpChange(w, change))),
    [actions],
  );

  const sync = useFolderSync(store, workspace);
  const leaks = useLeakCounts(workspace?.collections ?? NO_COLLECTIONS, guard);
  useAutosave(workspace, loadError === null, sync.saving);

  const envStyle = useMemo(() => (workspace ? envColorStyle(activeEnvironment(workspace)) : undefined), [workspace]);

  const closing = useCallback(
    (run: (s: ops.TabsState) => ops.Closed) =>
      actions.updateTabs((s) => {
        const { next, ended } = run(s);
        endActivity(store, ended);
        return next;
      }),
    [actions, store],
  );

  const activeId = () => store.peek().activeTabId;

  const save = () => {
    const now = store.peek();
    const current = now.tabs.find((t) => t.id === now.activeTabId);
    if (!now.workspace || !current) return;
    const outcome = saveTab(now.workspace, current);
    if (outcome.kind === 'dialog') return actions.openPanel('save');
    actions.updateWorkspace(() => outcome.workspace);
    actions.updateTab(current.id, outcome.patch);
  };

  const saveAsHere = (name: string, target: SaveTarget, folderId: string | null) => {
    const now = store.peek();
    const current = now.tabs.find((t) => t.id === now.activeTabId);
    if (!now.workspace || !current) return;
    const out = saveAs(now.workspace, current, name, target, folderId);
    actions.updateWorkspace(() => out.workspace);
    actions.updateTab(current.id, out.patch);
    actions.closePanel();
  };

  // One cURL command into a blank tab, else a new one; the caller shows a failure.
  const importCurl = (text: string) =>
    api.importCurl(text).then((request) => actions.updateTabs((s) => ops.pastedCurl(s, request)));
  const pasteCurl = (text: string) => {
    const from = activeId();
    importCurl(text).catch((e) => actions.updateTab(from, { error: errorText(e) }));
  };

  // Ctrl+Enter sends from anywhere, also while a send runs (the new one replaces it).
  useShortcuts({
    send: () => sendShortcut(),
    save,
    newTab: () => actions.updateTabs((s) => ops.openNew(s)),
    closeTab: () => closing((s) => ops.close(s, s.activeId)),
    console: actions.toggleConsole,
    settings: () => actions.togglePanel('settings'),
  });

  // A WebSocket tab connects, or sends the composer's message while open; nothing while connecting.
  function sendShortcut() {
    const now = store.peek();
    const current = now.tabs.find((t) => t.id === now.activeTabId) ?? now.tabs[0];
    if (current && editorMode(current.request.method) === 'grpc') return void grpcFlow.call();
    if (!current || !isWebSocketMethod(current.request.method)) return void flow.send();
    if (current.request.url.trim() === '' || current.ws?.state === 'connecting') return;
    if (current.ws?.state === 'open') return wsFlow.send(wsSettingsOf(current.request.ws).message);
    void wsFlow.connect();
  }

  const openHistory = (entry: HistoryEntry) => actions.updateTabs((s) => ops.openHistory(s, entry.request));
  const stored = () => {
    const w = store.peek().workspace;
    const current = store.peek().tabs.find((t) => t.id === activeId());
    const source = current?.source;
    return source ? w?.collections.find((c) => c.id === source.collectionId)?.requests.find((r) => r.id === source.requestId) : undefined;
  };

  if (!workspace) return <Loading />;

  const ready = tab.request.url.trim() !== '';
  const pending = confirmer.pending.get();
  const env = activeEnvironment(workspace);
  const collection = tab.source ? workspace.collections.find((c) => c.id === tab.source!.collectionId) : undefined;
  const addChecks = (assertions: Assertion[], extract: Extraction[]) =>
    actions.updateTab(tab.id, {
      request: { ...tab.request, assertions: [...(tab.request.assertions ?? []), ...assertions], extract: [...(tab.request.extract ?? []), ...extract] },
      dirty: true,
    });
  const generateTests = (mode: 'ai' | 'rules') => {
    const sent = tab.response;
    if (!sent) return Promise.reject(new Error('There is no response to look at.'));
    if (mode === 'rules') return api.suggestTests(sent);
    return api.aiGenerateTests(tab.request, context?.variables ?? {}, sent, navigator.language || undefined);
  };
  // The schema of a GraphQL body, asked of the request's own endpoint with its headers and auth;
  // under a protected environment only after the user's yes (null: declined, nothing sent).
  const introspect = async () => {
    if (!context) return null;
    const request = context.effective;
    if (!(await confirmer.ask(env, confirmText({ ...request, method: 'POST' }, context.variables)))) return null;
    const { collectionId } = inCollection(workspace, tab);
    return api.graphqlIntrospect({
      request,
      variables: context.variables,
      options: workspace.options,
      query: await introspectionQuery(),
      ...(collectionId ? { collectionId } : {}),
    });
  };
  const saveExample = () => {
    if (!tab.response) return;
    const example = exampleFromResponse(tab.response, tab.request);
    actions.updateTab(tab.id, { request: { ...tab.request, examples: [...(tab.request.examples ?? []), example] }, dirty: true });
    setFocusExample({ tabId: tab.id, id: example.id });
  };
  const compareExample = (example: MockExample) =>
    actions.updateTab(tab.id, { pinned: { label: `Example “${exampleLabel(example)}”`, response: exampleAsResponse(example) } });
  const defaultExampleChosen = (collectionId: string, requestId: string, exampleId: string) => {
    const serve = (r: HttpRequest) => (r.id === requestId ? { ...r, mockExample: exampleId } : r);
    actions.updateWorkspace((w) => ({
      ...w,
      collections: w.collections.map((c) => (c.id === collectionId ? { ...c, requests: c.requests.map(serve) } : c)),
    }));
    actions.updateTabs((s) => ({
      ...s,
      tabs: s.tabs.map((t) =>
        t.source?.collectionId === collectionId && t.source.requestId === requestId ? { ...t, request: serve(t.request) } : t,
      ),
    }));
  };
  const marks = Object.fromEntries(
    workspace.collections.filter((c) => c.contract).map((c) => [c.id, driftMark(contracts.states[c.id])]),
  );
  const reviewDrift = (collectionId: string) => {
    setDriftFor(collectionId);
    actions.openPanel('drift');
  };
  const contractSettings = (collectionId: string) => actions.openFolderSettings({ collectionId, folderId: null, section: 'contract' });
  // New requests for chosen endpoints go into a new folder; the failure reaches the unhandled-error handler.
  const addRequests = async (collectionId: string, endpoints: Endpoint[]) => {
    const w = store.peek().workspace;
    const c = w?.collections.find((x) => x.id === collectionId);
    if (!w || !c?.contract) return;
    const answer = (await call('contract_new_requests', {
      ...contractArgs(c, w.options),
      endpoints: endpoints as unknown as JsonObject[],
    })) as HttpRequest[];
    const date = new Date().toLocaleDateString();
    actions.updateWorkspace((now) => ({
      ...now,
      collections: now.collections.map((x) => (x.id === collectionId ? withNewRequests(x, answer, newId, date) : x)),
    }));
  };
  const driftCollection = driftFor ? workspace.collections.find((c) => c.id === driftFor) : undefined;
  const driftStatus = driftCollection?.contract ? (contracts.states[driftCollection.id]?.status ?? null) : null;
  const driftDialog =
    driftCollection && driftStatus ? (
      <DriftDialog
        collectionName={driftCollection.name}
        status={driftStatus}
        onClose={actions.closePanel}
        onAccept={async () => {
          const w = store.peek().workspace ?? workspace;
          await call('contract_accept', { ...contractArgs(driftCollection, w.options), collectionId: driftCollection.id });
          contracts.refresh(driftCollection.id);
          actions.closePanel();
        }}
        onAddRequests={(endpoints) => addRequests(driftCollection.id, endpoints)}
        onOpenRequest={(requestId) => {
          const r = driftCollection.requests.find((x) => x.id === requestId);
          if (r) actions.updateTabs((s) => ops.openStored(s, r, { collectionId: driftCollection.id, requestId }));
          actions.closePanel();
        }}
      />
    ) : null;
  const runnerCollection = runnerFor ? workspace.collections.find((c) => c.id === runnerFor) : undefined;
  const runnerDialog = runnerCollection ? (
    <RunnerDialog
      key={runnerCollection.id}
      collection={runnerCollection}
      variables={{ ...environmentValues(runnerCollection), ...environmentValues(env), ...state.runtimeVariables }}
      environmentName={env?.name ?? null}
      options={workspace.options}
      contractLabel={contracts.states[runnerCollection.id]?.status?.spec ?? null}
      confirm={(text) => confirmer.ask(env, text)}
      onVariables={flow.applyExtracted}
      log={(entry) => void requestLog.append(entry)}
      onClose={actions.closePanel}
    />
  ) : null;
  const isWs = isWebSocketMethod(tab.request.method);
  const isGrpc = editorMode(tab.request.method) === 'grpc';
  const grpcBlock = isGrpc
    ? { describe: () => grpcFlow.describe(tab.id), session: tab.grpc ?? null, onSendMessage: grpcFlow.sendMessage, onEnd: grpcFlow.end }
    : null;
  const grpcKind = () => {
    const s = grpcDefaults(tab.request.grpc);
    const m = findGrpcMethod(grpcSchemaStore.entries.state.value.get(schemaKey(context?.endpoint ?? '', s))?.schema, s);
    return m ? callKind(m) : null;
  };
  const responseViewer = (
    <ResponseViewer
      response={tab.response}
      error={tab.error}
      errorTimeline={tab.errorTimeline ?? null}
      loading={tab.loading}
      live={tab.live ?? null}
      checks={tab.checks ?? null}
      checksError={tab.checksError ?? null}
      contract={tab.contract ?? null}
      hasContract={!!collection?.contract}
      contractTab={
        tab.contract && collection ? (
          <ContractTab
            result={tab.contract}
            drift={contracts.states[collection.id]?.status?.drift ?? null}
            onReviewDrift={() => reviewDrift(collection.id)}
            onSettings={() => contractSettings(collection.id)}
          />
        ) : undefined
      }
      pinned={tab.pinned ?? null}
      responseLabel={tab.responseLabel ?? null}
      environments={workspace.environments}
      activeEnvironmentId={env?.id ?? null}
      variables={context?.variables}
      existingAssertions={tab.request.assertions ?? []}
      existingExtract={tab.request.extract ?? []}
      onStopStream={flow.cancel}
      onOpenConsole={() => !store.peek().consoleOpen && actions.toggleConsole()}
      onPin={flow.pin}
      onUnpin={flow.unpin}
      onCompareEnv={workspace.environments.length > 0 ? (id) => void flow.compareEnv(id) : undefined}
      onAddChecks={addChecks}
      TableView={TableView}
      onGenerateTests={generateTests}
      onAiStatus={api.aiStatus}
      onSaveAiKey={api.aiSaveSettings}
      onSaveExample={editorMode(tab.request.method) === 'http' && tab.response ? saveExample : undefined}
      empty={
        <StartPanel
          history={workspace.history}
          ready={ready}
          onNew={() => actions.updateTabs((s) => ops.openNew(s))}
          onPasteCurl={() => actions.openPanel('curl')}
          onImport={() => actions.openPanel('import')}
          onOpenFolder={() => void flows.openFolder(store)}
          onEnvironments={() => actions.openPanel('env')}
          onOpenHistory={openHistory}
        />
      }
    />
  );

  let response: ComponentChildren;
  if (isWs)
    response = (
      <WsSessionPanel
        session={tab.ws ?? null}
        proxyNote={workspace.options.proxy?.mode === 'manual' ? 'The WebSocket handshake connects directly: it does not go through the proxy set in Settings.' : null}
        onConnect={() => void wsFlow.connect()}
        onDisconnect={wsFlow.disconnect}
        onPing={wsFlow.ping}
        onClear={wsFlow.clear}
        onResend={wsFlow.send}
        onSave={wsFlow.saveFromTimeline}
      />
    );
  else if (isGrpc && tab.grpc?.call && tab.grpc.call !== 'unary')
    response = <GrpcCallView session={tab.grpc} onCancel={grpcFlow.cancel} onEnd={grpcFlow.end} result={tab.response ? responseViewer : undefined} />;
  else if (isGrpc && !tab.grpc && !tab.response && !tab.error && !tab.loading)
    response = <GrpcStartView onSend={() => void grpcFlow.call()} kind={grpcKind()} />;
  else response = responseViewer;

  // The guard reaches every view below, for the actions that send data out.
  // The load-test panel's props: nothing when its collection is gone.
  const loadTestProps = () => {
    const collection = loadTestFor && workspace.collections.find((c) => c.id === loadTestFor.collectionId);
    if (!loadTestFor || !collection) return null;
    const environment = activeEnvironment(workspace);
    return {
      collection,
      initialSelected: loadTestFor.requestId ? [loadTestFor.requestId] : undefined,
      variables: { ...environmentValues(collection), ...environmentValues(environment), ...state.runtimeVariables },
      environmentName: environment?.name ?? null,
      options: workspace.options,
      // Asked on every start, also when the environment was confirmed before.
      confirmRun: (text: string) => confirmer.ask(environment, text, true),
    };
  };
  const frame = (
    <Frame
      loadError={loadError}
      envStyle={envStyle}
      topBar={
        <TopBar
          environments={workspace.environments}
          activeEnvironmentId={workspace.activeEnvironmentId}
          onEnvironment={(id) => actions.updateWorkspace((w) => ({ ...w, activeEnvironmentId: id }))}
          onNew={() => actions.updateTabs((s) => ops.openNew(s))}
          onWebSocket={() => actions.updateTabs((s) => ops.openWebSocket(s))}
          onImportCurl={() => actions.openPanel('curl')}
          onEnvironments={() => actions.openPanel('env')}
          consoleToggle={<ConsoleToggle open={state.consoleOpen} onToggle={actions.toggleConsole} />}
          network={
            <NetworkIndicator
              options={workspace.options}
              onOpen={(section) => {
                actions.setSettingsSection(section);
                actions.openPanel('settings');
              }}
            />
          }
          agentsActive={state.panel === 'settings' && state.settingsSection === 'agents'}
          onAgents={() => {
            if (state.panel === 'settings' && state.settingsSection === 'agents') return actions.closePanel();
            actions.setSettingsSection('agents');
            actions.openPanel('settings');
          }}
          settingsOpen={state.panel === 'settings'}
          onToggleSettings={() => actions.togglePanel('settings')}
          updatePill={<UpdatePill />}
        />
      }
      console={state.consoleOpen ? <ConsolePanel onClose={actions.toggleConsole} /> : undefined}
      sidebar={
        <Sidebar
          collections={workspace.collections}
          history={workspace.history}
          activeRequestId={tab.source?.requestId ?? null}
          git={sync.git}
          contractDrift={marks}
          leaks={leaks}
          onOpen={(request, source) =>
            actions.updateTabs((s) => (source ? ops.openStored(s, request, source) : ops.openHistory(s, request)))
          }
          onNewCollection={(name) => actions.updateBoth((s) => tree.addCollection(s, name))}
          onRenameCollection={(id, name) => actions.updateBoth((s) => tree.renameCollection(s, id, name))}
          onDeleteCollection={(id) => actions.updateBoth((s) => tree.deleteCollection(s, id))}
          onNewRequest={(cid, fid) => actions.updateBoth((s) => tree.addRequest(s, cid, fid))}
          onRenameRequest={(cid, rid, name) => actions.updateBoth((s) => tree.renameRequest(s, cid, rid, name))}
          onDuplicateRequest={(cid, rid) => actions.updateBoth((s) => tree.duplicateRequest(s, cid, rid))}
          onDeleteRequest={(cid, rid) => actions.updateBoth((s) => tree.deleteRequest(s, cid, rid))}
          onNewFolder={(cid, parent, name) => actions.updateBoth((s) => tree.addFolder(s, cid, parent, name))}
          onRenameFolder={(cid, fid, name) => actions.updateBoth((s) => tree.renameFolder(s, cid, fid, name))}
          onDeleteFolder={(cid, fid) => actions.updateBoth((s) => tree.deleteFolder(s, cid, fid))}
          onMove={(from, to) => actions.updateBoth((s) => tree.move(s, from, to))}
          onEditSettings={(collectionId, folderId, section) => actions.openFolderSettings({ collectionId, folderId, section })}
          onReviewDrift={reviewDrift}
          onShowLeaks={(id) =>
            void guard.guardCollection(id, { kind: 'git' }, { title: 'Secrets in this collection', when: 'in your next commit', always: true })
          }
          onRunCollection={(id) => {
            setRunnerFor(id);
            actions.openPanel('runner');
          }}
          onLoadTest={(collectionId, requestId) => {
            setLoadTestFor({ collectionId, requestId });
            actions.openPanel('loadtest');
          }}
          onMockCollection={(id) => {
            setMockCollectionId(id);
            actions.openPanel('mock');
          }}
          onDocsCollection={(id) => {
            setDocsFor(id);
            actions.openPanel('docs');
          }}
          onExportHttp={(id) => void flows.exportHttp(guard, id)}
          onSaveToFolder={(id) => void flows.saveToFolder(store, guard, id)}
          onReloadFolder={(path) => void sync.reload(path)}
          onImport={() => actions.openPanel('import')}
          onOpenFolder={() => void flows.openFolder(store)}
          onClearHistory={() => actions.updateBoth(tree.clearHistory)}
        />
      }
      tabBar={
        <TabBar
          tabs={state.tabs}
          activeId={tab.id}
          onSelect={actions.focusTab}
          onNew={() => actions.updateTabs((s) => ops.openNew(s))}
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
      split={
        <div class="work-split" ref={splitBox} style={{ '--editor-size': `${split}%` }}>
          <div class="request-editor-pane">
            {/* The variables in effect colour and complete the editor's fields; a new editor per tab. */}
            <VariableSourcesProvider value={context?.sources ?? null}>
              <RequestEditor
                key={tab.id}
                request={tab.request}
                loading={tab.loading}
                onChange={(request) => actions.updateTab(tab.id, { request, dirty: true })}
                onSend={() => (isWs ? sendShortcut() : isGrpc ? void grpcFlow.call() : void flow.send())}
                onCancel={isWs ? wsFlow.disconnect : isGrpc ? grpcFlow.cancel : flow.cancel}
                grpc={grpcBlock}
                ws={isWs ? { state: tab.ws ? (tab.ws.state === 'closing' ? 'open' : tab.ws.state) : null, onSendMessage: wsFlow.send } : undefined}
                messagePane={
                  isWs ? (
                    <WsComposer
                      settings={wsSettingsOf(tab.request.ws)}
                      state={tab.ws?.state ?? null}
                      onChange={(ws) => actions.updateTab(tab.id, { request: { ...tab.request, ws }, dirty: true })}
                      onSend={wsFlow.send}
                    />
                  ) : undefined
                }
                onSave={save}
                onPasteCurl={pasteCurl}
                env={activeEnvironment(workspace) ?? null}
                inherited={context?.inherited}
                variables={context?.variables}
                options={workspace.options}
                collectionId={tab.source?.collectionId}
                endpoint={context?.endpoint}
                introspect={introspect}
                onCookies={() => actions.openPanel('cookies')}
                focusExample={focusExample?.tabId === tab.id ? focusExample : null}
                onCompareExample={tab.response ? compareExample : undefined}
                onShowCode={() => actions.openPanel('code')}
                onCopyCurl={copyCurl}
              />
            </VariableSourcesProvider>
          </div>
          <SplitHandle
            container={splitBox}
            value={split}
            onChange={(v) => {
              setSplit(v);
              storeSplit(v);
            }}
          />
          <div class="response">{response}</div>
        </div>
      }
      overlays={
        <>
        {pending && <ProtectedConfirm key={pending.env.id + pending.text} pending={pending} />}
        <FolderNotices strip={sync.notices} />
        <LeakGuardHost guard={guard} collections={workspace.collections} />
        <PanelHost
          panel={state.panel}
          workspace={workspace}
          tab={tab}
          onClose={actions.closePanel}
          onSaveAs={saveAsHere}
          requestHost={hostOf(tab.request.url, context?.variables ?? {})}
          onOptions={(change) => actions.updateWorkspace((w) => ({ ...w, options: change(w.options) }))}
          defaultName={tab.request.name !== '' ? tab.request.name : displayName(tab.request)}
          onEnvironments={(environments) =>
            actions.updateWorkspace((w) => ({
              ...w,
              environments,
              activeEnvironmentId: environments.some((e) => e.id === w.activeEnvironmentId) ? w.activeEnvironmentId : null,
            }))
          }
          folderTarget={state.folderTarget}
          folderVariables={(c) => ({ ...environmentValues(c), ...environmentValues(activeEnvironment(workspace)), ...state.runtimeVariables })}
          onCollection={(c) => actions.updateWorkspace((w) => ({ ...w, collections: w.collections.map((x) => (x.id === c.id ? c : x)) }))}
          contractSection={(c, onChange) => (
            <ContractSettings
              contract={c.contract ?? ''}
              folder={c.path}
              state={contracts.states[c.id] ?? null}
              onChange={onChange}
              onRefresh={() => contracts.refresh(c.id)}
              onReviewDrift={() => reviewDrift(c.id)}
              onAddRequests={(endpoints) => addRequests(c.id, endpoints)}
            />
          )}
          driftDialog={driftDialog}
          runnerDialog={runnerDialog}
          settingsSection={state.settingsSection}
          onSettingsSection={actions.setSettingsSection}
          onImport={(result, folder) => flows.takeImport(store, result, folder)}
          onImportCurl={importCurl}
          loadTest={loadTestProps()}
          mockCollectionId={mockCollectionId}
          onDefaultExample={defaultExampleChosen}
          code={codeFor}
          docsCollectionId={docsFor}
          onEditIntro={(collectionId) => actions.openFolderSettings({ collectionId, folderId: null, section: 'docs' })}
          checkDocsLeaks={(collectionId, scope) =>
            guard.guardCollection(collectionId, scope, {
              title: 'Before you share the docs', when: 'in the HTML docs', continueLabel: 'Save anyway', fixLabel: 'Move to secrets and save',
            })
          }
        />
        <FeedbackDialog />
        <UpdateDialog />
        <WhatsNewDialog />
        <CrashReviewDialog />
        <CrashConsentPrompt />
        </>
      }
    />
  );
  return <LeakGuardContext.Provider value={guard}>{frame}</LeakGuardContext.Provider>;
}
