// The upper half of the work area: the URL bar, the request tabs and the chosen pane. It
// stores and sends nothing: every edit leaves as a whole new request through onChange, every
// action is a callback of the root.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import './request-editor.css';
import { ExamplesEditor } from '../mock';
import { VariableSourcesProvider, useVariableSources } from '../../ui-kit/variables/sources';
import { hiddenMissing } from '../../ui-kit/variables/references';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { blankRow } from '../../model/model';
import { isCurlCommand, joinUrl } from '../../model/url';
import type { Body, Environment, HttpRequest, Inherited, KeyValue, MockExample, SendOptions } from './types';
import type { Introspect } from '../graphql';
import { GrpcMessagePane, GrpcSchemaPane, type Describe } from '../grpc';
import type { GrpcSession } from '../../model/realtime';
import { DescriptionEditor } from '../docs';
import { BodyEditor } from './BodyEditor';
import { InheritedHeaders } from './InheritedHeaders';
import { TestsEditor, VarsEditor } from './ChecksEditor';
import { AuthEditor } from '../auth';
import { editorMode, shownTab, tabLabel, tabsOf, typedUrl, type TabId } from './modes';
import { RequestTabs } from './RequestTabs';
import { UrlBar, type PrimaryAction } from './UrlBar';

export interface RequestEditorProps {
  request: HttpRequest;
  loading?: boolean;
  onChange(request: HttpRequest): void;
  onSend(): void;
  onCancel(): void;
  onSave(): void;
  onShowCode?(): void;
  onCopyCurl?(): Promise<unknown>;
  onPasteCurl?(text: string): void;
  onAskAi?(): void;
  env?: Environment | null;
  inherited?: Inherited;
  variables?: Record<string, string>;
  options?: SendOptions;
  /** The collection the request comes from: whose OAuth 2.0 tokens it uses. */
  collectionId?: string;
  /** True when the request's file parts may be any file: its collection has no folder (or it has none). */
  filesAnywhere?: boolean;
  onCookies?(): void;
  focusExample?: { id: string; [field: string]: unknown } | null;
  onCompareExample?(example: MockExample): void;
  ws?: { state: 'connecting' | 'open' | 'closed' | null; onSendMessage(message: string): void };
  /** The Message tab of a WebSocket request. */
  messagePane?: ComponentChildren;
  endpoint?: string;
  introspect?: Introspect;
  /** The gRPC panes' callbacks and the tab's live call; the panes are left out without it. */
  grpc?: { describe: Describe; session: GrpcSession | null; onSendMessage(message: string): void; onEnd(): void } | null;
}

// The hints of the tables, made once so that the tables see the same props until their rows change.
const PARAMS_HINT = (
  <>
    Query parameters are added to the URL as <code>?key=value</code>. Type <code>{'{{'}</code> to use a variable.
  </>
);
const HEADERS_HINT = (
  <>
    Add headers such as <code>Accept</code> or <code>X-Api-Key</code>. Auth headers come from the Auth tab.
  </>
);
const METADATA_HINT = (
  <>
    gRPC metadata sent with the call, e.g. <code>x-tenant</code>. Keys ending in <code>-bin</code> take base64 values. Auth comes from the Auth tab.
  </>
);

// Redrawn only when its rows change: the callbacks it gets keep their identity.
const Table = memo(KeyValueTable) as typeof KeyValueTable;

function primaryOf(props: RequestEditorProps): PrimaryAction {
  const mode = editorMode(props.request.method);
  const loading = props.loading ?? false;
  if (mode === 'ws') {
    const live = props.ws?.state === 'open' || props.ws?.state === 'connecting';
    return live ? { label: 'Disconnect', hint: 'Close the connection', cancel: true } : { label: 'Connect', hint: 'Connect (Ctrl/⌘+Enter)', cancel: false };
  }
  if (mode === 'grpc') {
    const live = props.grpc?.session?.state === 'open' || props.grpc?.session?.state === 'connecting';
    return loading || live ? { label: 'Cancel', hint: 'Cancel the call', cancel: true } : { label: 'Invoke', hint: 'Invoke (Ctrl/⌘+Enter)', cancel: false };
  }
  return loading ? { label: 'Cancel', cancel: true } : { label: 'Send', hint: 'Send (Ctrl/⌘+Enter)', cancel: false };
}

/**
 * The callbacks handed to the parts of the editor, made once: each reads the props of the latest
 * render when it runs, so the parts keep the same props while their own data stays the same.
 */
function useEditorCallbacks(latest: { current: RequestEditorProps }, setDraft: (d: { text: string; joined: string }) => void) {
  return useMemo(() => {
    const change = (patch: Partial<HttpRequest>) => latest.current.onChange({ ...latest.current.request, ...patch });
    return {
      request: (request: HttpRequest) => latest.current.onChange(request),
      method: (method: string) => change({ method }),
      params: (params: KeyValue[]) => change({ params }),
      headers: (headers: KeyValue[]) => change({ headers }),
      auth: (auth: HttpRequest['auth']) => change({ auth }),
      grpc: (grpc: HttpRequest['grpc']) => change({ grpc }),
      description: (description: string) => change({ description }),
      body: (body: Body) => {
        const { request } = latest.current;
        const method = body.type === 'graphql' && request.body.type !== 'graphql' && request.method === 'GET' ? 'POST' : request.method;
        change({ body, method });
      },
      // The field shows what was typed as long as the request still is what that text made of it.
      url: (text: string) => {
        const { request } = latest.current;
        const next = typedUrl(request, text, editorMode(request.method));
        setDraft({ text, joined: joinUrl(next.url, next.params) });
        latest.current.onChange(next);
      },
      paste: (e: ClipboardEvent) => {
        const text = e.clipboardData?.getData('text/plain') ?? '';
        if (isCurlCommand(text)) {
          e.preventDefault();
          latest.current.onPasteCurl?.(text);
        }
      },
      send: () => latest.current.onSend(),
      primary: () => (primaryOf(latest.current).cancel ? latest.current.onCancel() : latest.current.onSend()),
      save: () => latest.current.onSave(),
      copyCurl: () => latest.current.onCopyCurl?.() ?? Promise.resolve(),
      showCode: () => latest.current.onShowCode?.(),
      askAi: () => latest.current.onAskAi?.(),
      cookies: () => latest.current.onCookies?.(),
      introspect: (signal: AbortSignal) => latest.current.introspect?.(signal) ?? Promise.resolve(null),
    };
  }, [latest, setDraft]);
}

export function RequestEditor(props: RequestEditorProps) {
  const { request, onChange, env = null } = props;
  const latest = useRef(props);
  latest.current = props;
  const mode = editorMode(request.method);
  const [chosen, setChosen] = useState<TabId>(mode === 'http' ? 'params' : 'message');

  const focusId = props.focusExample?.id ?? null;
  useEffect(() => {
    if (focusId !== null) setChosen('examples');
  }, [focusId]);

  const tab = shownTab(chosen, mode);
  const tabs = tabsOf(mode);

  // The field shows what was typed as long as the request still is what that text made of it:
  // a lone "?" or a "#fragment" has no place in the stored request but stays on the screen.
  const joined = joinUrl(request.url, request.params);
  const [draft, setDraft] = useState<{ text: string; joined: string } | null>(null);
  const urlText = draft && draft.joined === joined ? draft.text : joined;
  const on = useEditorCallbacks(latest, setDraft);
  const primary = primaryOf(props);
  const sources = useVariableSources();
  const inherited = props.inherited;
  const missing = useMemo(
    () =>
      inherited
        ? hiddenMissing(
            request.auth.type === 'inherit' && inherited.authFrom ? { value: inherited.auth, from: inherited.authFrom } : null,
            inherited.headers,
            request.headers,
            sources,
          )
        : [],
    [inherited, request.auth.type, request.headers, sources],
  );

  let pane: ComponentChildren = null;
  switch (tab) {
    case 'params':
      pane = <Table rows={request.params} onChange={on.params} blank={blankRow} hint={PARAMS_HINT} />;
      break;
    case 'headers': {
      const headers = props.inherited?.headers ?? [];
      pane = (
        <>
          <Table
            rows={request.headers}
            onChange={on.headers}
            blank={blankRow}
            keyPlaceholder={mode === 'grpc' ? 'Metadata key' : 'Header'}
            hint={mode === 'grpc' ? METADATA_HINT : HEADERS_HINT}
          />
          {headers.length > 0 && <InheritedHeaders headers={headers} own={request.headers} />}
        </>
      );
      break;
    }
    case 'body':
      pane = (
        <BodyEditor
          body={request.body}
          onChange={on.body}
          endpoint={props.endpoint}
          introspect={props.introspect ? on.introspect : undefined}
          schemaAutoLoad={!props.env?.protected}
          filesAnywhere={props.filesAnywhere}
        />
      );
      break;
    case 'auth':
      pane = (
        <AuthEditor
          auth={request.auth}
          onChange={on.auth}
          inherited={props.inherited ?? { auth: { type: 'none' } }}
          variables={props.variables ?? {}}
          options={props.options ?? {}}
          collectionId={props.collectionId}
        />
      );
      break;
    case 'vars':
      pane = <VarsEditor request={request} onChange={onChange} />;
      break;
    case 'tests':
      pane = <TestsEditor request={request} onChange={onChange} />;
      break;
    case 'message':
      if (mode === 'grpc')
        pane = props.grpc ? (
          <GrpcMessagePane
            settings={request.grpc}
            onChange={on.grpc}
            url={props.endpoint ?? ''}
            describe={props.grpc.describe}
            session={props.grpc.session}
            onSendMessage={props.grpc.onSendMessage}
            onEnd={props.grpc.onEnd}
          />
        ) : null;
      else pane = props.messagePane ?? null;
      break;
    case 'schema':
      pane = props.grpc ? <GrpcSchemaPane settings={request.grpc} onChange={on.grpc} url={props.endpoint ?? ''} describe={props.grpc.describe} /> : null;
      break;
    case 'examples':
      // The examples editor gets no variable sources: its fields are plain.
      pane = (
        <VariableSourcesProvider value={null}>
          <ExamplesEditor request={request} onChange={onChange} focusId={focusId} onCompare={props.onCompareExample} />
        </VariableSourcesProvider>
      );
      break;
    case 'docs':
      pane = <DescriptionEditor value={request.description ?? ''} onChange={on.description} what="request" />;
      break;
    default:
      pane = null;
  }

  const full = tab === 'message' || tab === 'schema' || (tab === 'body' && request.body.type === 'graphql');
  return (
    <div class={`request-editor mode-${mode}`} data-mode={mode}>
      <UrlBar
        method={request.method}
        mode={mode}
        url={urlText}
        env={env}
        primaryLabel={primary.label}
        primaryHint={primary.hint}
        primaryCancel={primary.cancel}
        hiddenMissing={missing}
        onMethod={on.method}
        onUrl={on.url}
        onPaste={on.paste}
        onSend={on.send}
        onPrimary={on.primary}
        onSave={on.save}
        onCopyCurl={props.onCopyCurl ? on.copyCurl : undefined}
        onShowCode={on.showCode}
        onAskAi={on.askAi}
      />
      <RequestTabs tabs={tabs} labels={tabs.map((id) => tabLabel(id, request, mode))} active={tab} onChoose={setChosen} onCookies={on.cookies} />
      <div class={`request-pane${full ? ' full' : ''}`} data-pane={tab}>
        {pane}
      </div>
    </div>
  );
}
