// The split under the tab bar: the active tab's request editor above the handle, its response
// area below. The response area follows the request's kind: a WebSocket session, a gRPC call
// or start view, else the response viewer.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useRef, useState } from 'preact/hooks';
import { ContractTab } from '../features/contract';
import { introspectionQuery } from '../features/graphql';
import { GrpcCallView, GrpcStartView, callKind, findGrpcMethod, grpcDefaults, grpcSchemaStore, schemaKey } from '../features/grpc';
import { WsComposer, WsSessionPanel, isWebSocketMethod, wsSettingsOf } from '../features/realtime';
import { RequestEditor, VariableSourcesProvider, editorMode } from '../features/request-editor';
import { TableView } from '../features/response-table';
import { ResponseViewer } from '../features/response-viewer';
import { api, errorText, writeClipboard } from '../ipc';
import { failed } from '../model/send';
import type { HistoryEntry } from '../model/types';
import * as flows from '../state/collectionFlows';
import { activeEnvironment } from '../state/derived';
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

function ResponseArea({ root }: { root: Root }) {
  const { workspace, tab, context, actions, store, flow, wsFlow, grpcFlow, contracts } = root;
  const collection = tab.source ? workspace.collections.find((c) => c.id === tab.source!.collectionId) : undefined;
  const env = activeEnvironment(workspace);
  const isGrpc = editorMode(tab.request.method) === 'grpc';
  if (isWebSocketMethod(tab.request.method))
    return (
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
  const viewer = (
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
            onReviewDrift={() => actions.openPanel('drift', { collectionId: collection.id })}
            onSettings={() => actions.openFolderSettings({ collectionId: collection.id, folderId: null, section: 'contract' })}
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
      onAddChecks={(assertions, extract) => rootFlows.addChecks(store, tab.id, assertions, extract)}
      TableView={TableView}
      onGenerateTests={(mode) => rootFlows.generateTests(store, tab.id, mode)}
      onExplain={() => rootFlows.explainResponse(store, tab.id)}
      onAiStatus={api.aiStatus}
      onSaveAiKey={api.aiSaveSettings}
      onSaveExample={editorMode(tab.request.method) === 'http' && tab.response ? () => root.onExampleSaved(rootFlows.saveExample(store, tab.id)) : undefined}
      empty={
        <StartHost history={workspace.history} ready={tab.request.url.trim() !== ''} actions={actions} store={store} />
      }
    />
  );
  if (isGrpc && tab.grpc?.call && tab.grpc.call !== 'unary')
    return <GrpcCallView session={tab.grpc} onCancel={grpcFlow.cancel} onEnd={grpcFlow.end} result={tab.response ? viewer : undefined} />;
  if (isGrpc && !tab.grpc && !tab.response && !tab.error && !tab.loading) {
    const s = grpcDefaults(tab.request.grpc);
    const m = findGrpcMethod(grpcSchemaStore.entries.state.value.get(schemaKey(context?.endpoint ?? '', s))?.schema, s);
    return <GrpcStartView onSend={() => void grpcFlow.call()} kind={m ? callKind(m) : null} />;
  }
  return viewer;
}

function EditorPane({ root }: { root: Root }) {
  const { focusExample, workspace, tab, context, actions, store, flow, wsFlow, grpcFlow, confirmer } = root;
  const isWs = isWebSocketMethod(tab.request.method);
  const isGrpc = editorMode(tab.request.method) === 'grpc';
  // "Copy as cURL" writes the request as it is sent, with the variables in effect.
  const copyCurl = async () => {
    const text = await api.generateCode(context?.effective ?? tab.request, context?.variables ?? {}, 'curl', tab.source?.collectionId);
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
      <RequestEditor
        key={tab.id}
        request={tab.request}
        loading={tab.loading}
        onChange={(request) => actions.updateTab(tab.id, { request, dirty: true })}
        onSend={() => (isWs ? root.sendShortcut() : isGrpc ? void grpcFlow.call() : void flow.send())}
        onCancel={isWs ? wsFlow.disconnect : isGrpc ? grpcFlow.cancel : flow.cancel}
        grpc={isGrpc ? { describe: () => grpcFlow.describe(tab.id), session: tab.grpc ?? null, onSendMessage: grpcFlow.sendMessage, onEnd: grpcFlow.end } : null}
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
        endpoint={context?.endpoint}
        introspect={() => rootFlows.introspect(store, confirmer, tab.id, introspectionQuery)}
        onCookies={() => actions.openPanel('cookies')}
        focusExample={focusExample?.tabId === tab.id ? focusExample : null}
        onCompareExample={tab.response ? (example) => rootFlows.compareExample(store, tab.id, example) : undefined}
        onShowCode={() => actions.openPanel('code')}
        onAskAi={() => actions.openPanel('ai')}
        onCopyCurl={copyCurl}
      />
    </VariableSourcesProvider>
  );
}

export function Workbench({ root }: { root: Root }) {
  const [split, setSplit] = useState(storedSplit);
  const box = useRef<HTMLDivElement>(null);
  return (
    <div class="work-split" ref={box} style={{ '--editor-size': split === null ? DEFAULT_EDITOR_SIZE : `${split}%` }}>
      <div class="request-editor-pane">
        <EditorPane root={root} />
      </div>
      <SplitHandle
        container={box}
        value={split}
        onChange={(v) => {
          setSplit(v);
          storeSplit(v);
        }}
      />
      <div class="response">
        <ResponseArea root={root} />
      </div>
    </div>
  );
}
