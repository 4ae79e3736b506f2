// The split under the tab bar: the active tab's request editor above the handle, its response
// area below. The response area follows the request's kind: a WebSocket session, a gRPC call
// or start view, else the response viewer.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import { ContractTab } from '../features/contract';
import { introspectionQuery } from '../features/graphql';
import { GrpcCallView, GrpcStartView, callKind, findGrpcMethod, grpcDefaults, grpcSchemaStore, schemaKey } from '../features/grpc';
import { WsComposer, WsSessionPanel, isWebSocketMethod, wsSettingsOf } from '../features/realtime';
import { RequestEditor, VariableSourcesProvider, editorMode } from '../features/request-editor';
import { TableView } from '../features/response-table';
import { ResponseViewer } from '../features/response-viewer';
import { SecretHomeProvider } from '../ui-kit/variables';
import { api, errorText, writeClipboard } from '../ipc';
import { secretHomeOf } from '../model/secretHome';
import { failed } from '../model/send';
import type { Tab } from '../model/tab';
import type { Environment, HistoryEntry, HttpRequest } from '../model/types';
import * as flows from '../state/collectionFlows';
import { activeEnvironment, inCollection, sourceCollection } from '../state/derived';
import * as rootFlows from '../state/rootFlows';
import type { RootActions, RootStore } from '../state/rootState';
import { DEFAULT_EDITOR_SIZE, storedSplit, storeSplit } from '../state/split';
import * as ops from '../state/tabs';
import type { Root } from './root';
import { SplitHandle } from './SplitHandle';
import { StartPanel } from './StartPanel';

// The start panel under an empty response: it draws the history and whether a URL is there, so
// a key in the request redraws it only when the URL becomes empty or stops being so.
const StartHost = memo(function StartHost(p: { history: HistoryEntry[]; ready: boolean; actions: RootActions; store: RootStore }) {
  const { actions, store } = p;
  return (
    <StartPanel
      history={p.history}
      ready={p.ready}
      onNew={() => actions.updateTabs((s) => ops.openNew(s))}
      onPasteCurl={() => actions.openPanel('curl')}
      onImport={() => actions.openPanel('import')}
      onOpenFolder={() => void flows.openFolder(store)}
      onEnvironments={() => actions.openPanel('env')}
      onOpenHistory={(entry) => actions.updateTabs((s) => ops.openHistory(s, entry.request))}
    />
  );
});

// What the response side draws, taken from the root so that a key in the request body or URL,
// which changes none of it, leaves the whole side as it is.
interface ResponseAreaProps {
  tabId: string;
  method: string;
  hasUrl: boolean;
  response: Tab['response'];
  error: Tab['error'];
  errorTimeline: Tab['errorTimeline'];
  errorHint: Tab['errorHint'];
  loading: boolean;
  live: Tab['live'];
  checks: Tab['checks'];
  checksError: Tab['checksError'];
  contract: Tab['contract'];
  pinned: Tab['pinned'];
  responseLabel: Tab['responseLabel'];
  sendNote: Tab['sendNote'];
  ws: Tab['ws'];
  grpc: Tab['grpc'];
  grpcRequest: HttpRequest['grpc'];
  assertions: HttpRequest['assertions'];
  extract: HttpRequest['extract'];
  collectionId: string | null;
  hasContract: boolean;
  drift: ContractDrift;
  proxyManual: boolean;
  history: HistoryEntry[];
  environments: Environment[];
  activeEnvironmentId: string | null;
  variables: Record<string, string> | undefined;
  endpoint: string | undefined;
  actions: RootActions;
  store: RootStore;
  flow: Root['flow'];
  wsFlow: Root['wsFlow'];
  grpcFlow: Root['grpcFlow'];
  onExampleSaved: Root['onExampleSaved'];
}

type ContractDrift = NonNullable<NonNullable<Root['contracts']['states'][string]>['status']>['drift'] | null;

function responseProps(root: Root): ResponseAreaProps {
  const { workspace, tab, context, contracts } = root;
  const collection = tab.source ? workspace.collections.find((c) => c.id === tab.source!.collectionId) : undefined;
  return {
    tabId: tab.id,
    method: tab.request.method,
    hasUrl: tab.request.url.trim() !== '',
    response: tab.response,
    error: tab.error,
    errorTimeline: tab.errorTimeline,
    errorHint: tab.errorHint,
    loading: tab.loading,
    live: tab.live,
    checks: tab.checks,
    checksError: tab.checksError,
    contract: tab.contract,
    pinned: tab.pinned,
    responseLabel: tab.responseLabel,
    sendNote: tab.sendNote,
    ws: tab.ws,
    grpc: tab.grpc,
    grpcRequest: tab.request.grpc,
    assertions: tab.request.assertions,
    extract: tab.request.extract,
    collectionId: collection?.id ?? null,
    hasContract: !!collection?.contract,
    drift: (collection && contracts.states[collection.id]?.status?.drift) ?? null,
    proxyManual: workspace.options.proxy?.mode === 'manual',
    history: workspace.history,
    environments: workspace.environments,
    activeEnvironmentId: activeEnvironment(workspace)?.id ?? null,
    variables: context?.variables,
    // Only a gRPC start view draws the endpoint, which follows every key in the URL.
    endpoint: editorMode(tab.request.method) === 'grpc' ? context?.endpoint : undefined,
    actions: root.actions,
    store: root.store,
    flow: root.flow,
    wsFlow: root.wsFlow,
    grpcFlow: root.grpcFlow,
    onExampleSaved: root.onExampleSaved,
  };
}

const ResponseArea = memo(function ResponseArea(p: ResponseAreaProps) {
  const { tabId, actions, store, flow, wsFlow, grpcFlow, collectionId } = p;
  const isGrpc = editorMode(p.method) === 'grpc';
  if (isWebSocketMethod(p.method))
    return (
      <WsSessionPanel
        session={p.ws ?? null}
        proxyNote={p.proxyManual ? 'The WebSocket handshake connects directly: it does not go through the proxy set in Settings.' : null}
        onConnect={() => void wsFlow.connect()}
        onDisconnect={wsFlow.disconnect}
        onPing={wsFlow.ping}
        onClear={wsFlow.clear}
        onResend={wsFlow.send}
        onSave={wsFlow.saveFromTimeline}
      />
    );
  const viewer = (
    <ResponseViewer
      response={p.response}
      error={p.error}
      errorTimeline={p.errorTimeline ?? null}
      errorHint={p.errorHint ?? null}
      onOpenSettings={(section) => {
        actions.setSettingsSection(section);
        actions.openPanel('settings');
      }}
      loading={p.loading}
      live={p.live ?? null}
      checks={p.checks ?? null}
      checksError={p.checksError ?? null}
      contract={p.contract ?? null}
      hasContract={p.hasContract}
      contractTab={
        p.contract && collectionId !== null ? (
          <ContractTab
            result={p.contract}
            drift={p.drift}
            onReviewDrift={() => actions.openPanel('drift', { collectionId })}
            onSettings={() => actions.openFolderSettings({ collectionId, folderId: null, section: 'contract' })}
          />
        ) : undefined
      }
      pinned={p.pinned ?? null}
      responseLabel={p.responseLabel ?? null}
      sendNote={p.sendNote}
      environments={p.environments}
      activeEnvironmentId={p.activeEnvironmentId}
      variables={p.variables}
      existingAssertions={p.assertions ?? []}
      existingExtract={p.extract ?? []}
      onStopStream={flow.cancel}
      onOpenConsole={() => !store.peek().consoleOpen && actions.toggleConsole()}
      onPin={flow.pin}
      onUnpin={flow.unpin}
      onCompareEnv={p.environments.length > 0 ? (id) => void flow.compareEnv(id) : undefined}
      onAddChecks={(assertions, extract) => rootFlows.addChecks(store, tabId, assertions, extract)}
      TableView={TableView}
      onGenerateTests={(mode, signal) => rootFlows.generateTests(store, tabId, mode, signal)}
      onExplain={(signal) => rootFlows.explainResponse(store, tabId, signal)}
      onAiStatus={api.aiStatus}
      onSaveAiKey={api.aiSaveSettings}
      onSaveExample={editorMode(p.method) === 'http' && p.response ? () => p.onExampleSaved(rootFlows.saveExample(store, tabId)) : undefined}
      empty={<StartHost history={p.history} ready={p.hasUrl} actions={actions} store={store} />}
    />
  );
  if (isGrpc && p.grpc?.call && p.grpc.call !== 'unary')
    return <GrpcCallView session={p.grpc} onCancel={grpcFlow.cancel} onEnd={grpcFlow.end} result={p.response ? viewer : undefined} />;
  if (isGrpc && !p.grpc && !p.response && !p.error && !p.loading) {
    const s = grpcDefaults(p.grpcRequest);
    const m = findGrpcMethod(grpcSchemaStore.entries.state.value.get(schemaKey(p.endpoint ?? '', s))?.schema, s);
    return <GrpcStartView onSend={() => void grpcFlow.call()} kind={m ? callKind(m) : null} />;
  }
  return viewer;
});

function EditorPane({ root }: { root: Root }) {
  const { focusExample, workspace, tab, context, actions, store, flow, wsFlow, grpcFlow, confirmer } = root;
  const isWs = isWebSocketMethod(tab.request.method);
  const isGrpc = editorMode(tab.request.method) === 'grpc';
  const collection = sourceCollection(workspace, tab);
  // The hover card of a secret without a value names this; it changes with the collection alone.
  const secretHome = useMemo(() => secretHomeOf(collection), [collection?.name, collection?.path, !!collection]);
  // "Copy as cURL" writes the request as it is sent, with the variables in effect.
  const copyCurl = async () => {
    let text: string;
    try {
      text = await api.generateCode(context?.effective ?? tab.request, context?.variables ?? {}, 'curl', {
        ...inCollection(workspace, tab),
        options: workspace.options,
      });
    } catch (e) {
      // A request a send refuses is refused here too: its words show where a send's failure shows.
      actions.updateSend(tab.id, (s) => failed(s, `Copy as cURL: ${errorText(e)}`, null, true));
      throw e;
    }
    const go = await root.guard.guardText(text, { title: 'Copy as cURL', when: 'in the copied command', continueLabel: 'Copy anyway' });
    if (!go) throw new Error('Copy cancelled');
    await writeClipboard(text);
  };
  let messagePane: ComponentChildren;
  if (isWs)
    messagePane = (
      <WsComposer
        settings={wsSettingsOf(tab.request.ws)}
        state={tab.ws?.state ?? null}
        onChange={(ws) => actions.updateTab(tab.id, { request: { ...tab.request, ws }, dirty: true })}
        onSend={wsFlow.send}
      />
    );
  return (
    // The variables in effect colour and complete the editor's fields; a new editor per tab.
    <VariableSourcesProvider value={context?.sources ?? null}>
      <SecretHomeProvider value={secretHome}>
        <RequestEditor
          key={tab.id}
          request={tab.request}
          loading={tab.loading}
          onChange={(request) => actions.updateTab(tab.id, { request, dirty: true })}
          onSend={() => (isWs ? root.sendShortcut() : isGrpc ? void grpcFlow.call() : void flow.send())}
          onCancel={isWs ? wsFlow.disconnect : isGrpc ? grpcFlow.cancel : flow.cancel}
          grpc={isGrpc ? { describe: (signal) => grpcFlow.describe(tab.id, signal), session: tab.grpc ?? null, onSendMessage: grpcFlow.sendMessage, onEnd: grpcFlow.end } : null}
          ws={isWs ? { state: tab.ws ? (tab.ws.state === 'closing' ? 'open' : tab.ws.state) : null, onSendMessage: wsFlow.send } : undefined}
          messagePane={messagePane}
          onSave={root.save}
          onPasteCurl={(text) => {
            root.importCurl(text).catch((e) => actions.updateSend(tab.id, (s) => failed(s, errorText(e), null, true)));
          }}
          env={activeEnvironment(workspace) ?? null}
          inherited={context?.inherited}
          variables={context?.variables}
          options={workspace.options}
          collectionId={tab.source?.collectionId}
          filesAnywhere={!collection?.path}
          endpoint={context?.endpoint}
          introspect={(signal) => rootFlows.introspect(store, confirmer, tab.id, introspectionQuery, signal)}
          onCookies={() => actions.openPanel('cookies')}
          focusExample={focusExample?.tabId === tab.id ? focusExample : null}
          onCompareExample={tab.response ? (example) => rootFlows.compareExample(store, tab.id, example) : undefined}
          onShowCode={() => actions.openPanel('code')}
          onAskAi={() => actions.openPanel('ai')}
          onCopyCurl={copyCurl}
        />
      </SecretHomeProvider>
    </VariableSourcesProvider>
  );
}

export function Workbench({ root }: { root: Root }) {
  const [split, setSplit] = useState(storedSplit);
  const box = useRef<HTMLDivElement>(null);
  const resize = useCallback((v: number | null) => {
    setSplit(v);
    storeSplit(v);
  }, []);
  return (
    <div class="work-split" ref={box} style={{ '--editor-size': split === null ? DEFAULT_EDITOR_SIZE : `${split}%` }}>
      <div class="request-editor-pane">
        <EditorPane root={root} />
      </div>
      <SplitHandle
        container={box}
        value={split}
        onChange={resize}
      />
      <div class="response">
        <ResponseArea {...responseProps(root)} />
      </div>
    </div>
  );
}
