// The root view: owns the workspace and the tabs for the life of the page; every change of
// either goes through here, the components below only report what the user did.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, call, errorText, listen } from '../ipc';
import type { Tab } from '../model/tab';
import { displayName, newId } from '../model/model';
import type { Assertion, Extraction, HistoryEntry, HttpRequest, JsonObject } from '../model/types';
import { applyMcpChange, type McpChange } from '../model/mcpChange';
import { RequestEditor, VariableSourcesProvider } from '../features/request-editor';
import { ResponseViewer } from '../features/response-viewer';
import { TableView } from '../features/response-table';
import { ConsolePanel, ConsoleToggle } from '../features/console';
import { envColorStyle } from '../features/environments';
import { NetworkIndicator } from '../features/network';
import { createConfirmer } from '../state/confirm';
import { requestLog } from '../state/requestLog';
import { createSendFlow } from '../state/send';
import { Sidebar } from '../features/sidebar';
import {
  ContractSettings, ContractTab, DriftDialog, contractArgs, driftMark, useContracts, withNewRequests, type Endpoint,
} from '../features/contract';
import { useAutosave } from '../state/autosave';
import * as tree from '../state/collectionActions';
import * as flows from '../state/collectionFlows';
import { useFolderSync } from '../state/folderSync';
import { useShortcuts } from '../state/shortcuts';
import { environmentValues } from '../model/model';
import { activeEnvironment, hostOf } from '../state/derived';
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

/** Stops what a closing tab still runs; failures are ignored, the tab goes in any case. */
export function endActivity(store: RootStore, tabs: Tab[]): void {
  for (const tab of tabs) {
    const sendId = store.sendIds.get(tab.id);
    if (sendId !== undefined) api.streamStop(sendId).catch(() => {});
    if (tab.ws && tab.ws.state !== 'closed') {
      store.closingSessions.add(tab.ws.id);
      api.wsClose(tab.ws.id, 1001, 'Tab closed').catch(() => {});
    }
    // An answer still on its way finds no send id and is dropped.
    store.sendIds.delete(tab.id);
  }
}

const NO_LEAKS: Record<string, number> = {};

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
  const splitBox = useRef<HTMLDivElement>(null);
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

  const pasteCurl = (text: string) => {
    const from = activeId();
    api.importCurl(text).then(
      (request) => actions.updateTabs((s) => ops.pastedCurl(s, request)),
      (e) => actions.updateTab(from, { error: errorText(e) }),
    );
  };

  // Ctrl+Enter sends from anywhere, also while a send runs (the new one replaces it).
  useShortcuts({
    send: () => void flow.send(),
    save,
    newTab: () => actions.updateTabs((s) => ops.openNew(s)),
    closeTab: () => closing((s) => ops.close(s, s.activeId)),
    console: actions.toggleConsole,
    settings: () => actions.togglePanel('settings'),
  });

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
  const response = (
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

  return (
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
          leaks={NO_LEAKS}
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
          onShowLeaks={() => {}}
          onRunCollection={() => actions.openPanel('runner')}
          onMockCollection={() => actions.openPanel('mock')}
          onDocsCollection={() => actions.openPanel('docs')}
          onExportHttp={(id) => void flows.exportHttp(store, id)}
          onSaveToFolder={(id) => void flows.saveToFolder(store, id)}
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
                onSend={() => void flow.send()}
                onCancel={flow.cancel}
                onSave={save}
                onPasteCurl={pasteCurl}
                env={activeEnvironment(workspace) ?? null}
                inherited={context?.inherited}
                variables={context?.variables}
                options={workspace.options}
                endpoint={context?.endpoint}
                onCookies={() => actions.openPanel('cookies')}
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
          settingsSection={state.settingsSection}
          onSettingsSection={actions.setSettingsSection}
        />
        </>
      }
    />
  );
}
