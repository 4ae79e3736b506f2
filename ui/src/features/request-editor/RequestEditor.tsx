// The upper half of the work area: the URL bar, the request tabs and the chosen pane. It
// stores and sends nothing: every edit leaves as a whole new request through onChange, every
// action is a callback of the root.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Check, Lock } from 'lucide-preact';
import './request-editor.css';
import { envColorStyle } from '../environments';
import { ExamplesEditor } from '../mock';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import { VariableSourcesProvider } from '../../ui-kit/variables/sources';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { METHODS, blankRow } from '../../model/model';
import { isCurlCommand, joinUrl } from '../../model/url';
import type { Body, Environment, HttpRequest, Inherited, MockExample, SendOptions } from './types';
import type { Introspect } from '../graphql';
import { GrpcMessagePane, GrpcSchemaPane, type Describe } from '../grpc';
import type { GrpcSession } from '../../model/realtime';
import { DescriptionEditor } from '../docs';
import { BodyEditor } from './BodyEditor';
import { InheritedHeaders } from './InheritedHeaders';
import { TestsEditor, VarsEditor } from './ChecksEditor';
import { AuthEditor } from '../auth';
import { editorMode, methodIsListed, shownTab, tabLabel, tabsOf, typedUrl, type EditorMode, type TabId } from './modes';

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

const URL_PLACEHOLDER: Record<EditorMode, string> = {
  http: 'Enter URL or paste a cURL command',
  ws: 'wss://echo.example.com/socket',
  grpc: 'localhost:50051 or grpcs://api.example.com',
};

const COPIED_MS = 1200;

function MethodControl({ method, onChange }: { method: string; onChange(method: string): void }) {
  const [custom, setCustom] = useState(false);
  const [justTurnedOn, setJustTurnedOn] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (justTurnedOn) {
      field.current?.focus();
      setJustTurnedOn(false);
    }
  }, [justTurnedOn]);
  if (!custom && methodIsListed(method)) {
    const selected = editorMode(method) === 'ws' ? 'WS' : editorMode(method) === 'grpc' ? 'GRPC' : method;
    return (
      <select
        class="method-select"
        aria-label="Method"
        value={selected}
        onChange={(e) => {
          const v = e.currentTarget.value;
          if (v === '__custom') {
            setCustom(true);
            setJustTurnedOn(true);
            // The select keeps showing the stored method until the field replaces it.
            e.currentTarget.value = selected;
          } else onChange(v);
        }}
      >
        {METHODS.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
        <option value="WS" title="WebSocket">
          WS
        </option>
        <option value="GRPC" title="gRPC">
          gRPC
        </option>
        <option value="__custom">Custom…</option>
      </select>
    );
  }
  return (
    <input
      ref={field}
      class="method-input"
      aria-label="Method"
      placeholder="METHOD"
      spellcheck={false}
      value={method}
      onInput={(e) => onChange(e.currentTarget.value.toUpperCase())}
      onBlur={() => {
        setCustom(false);
        if (method.trim() === '') onChange('GET');
      }}
    />
  );
}

function EnvBadge({ env }: { env: Environment }) {
  return (
    <span class="env-badge" title={env.protected ? `${env.name}: protected, asks before sending` : `Environment: ${env.name}`}>
      {env.protected && <Lock size={12} aria-hidden="true" />}
      {env.name}
    </span>
  );
}

export function RequestEditor(props: RequestEditorProps) {
  const { request, onChange, env = null, loading = false } = props;
  const mode = editorMode(request.method);
  const [chosen, setChosen] = useState<TabId>(mode === 'http' ? 'params' : 'message');
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const focusId = props.focusExample?.id ?? null;
  useEffect(() => {
    if (focusId !== null) setChosen('examples');
  }, [focusId]);

  const tab = shownTab(chosen, mode);
  const tabs = tabsOf(mode);
  const marked = !!env && (!!env.color || !!env.protected);

  // The field shows what was typed as long as the request still is what that text made of it:
  // a lone "?" or a "#fragment" has no place in the stored request but stays on the screen.
  const joined = joinUrl(request.url, request.params);
  const [draft, setDraft] = useState<{ text: string; joined: string } | null>(null);
  const urlText = draft && draft.joined === joined ? draft.text : joined;
  const typeUrl = (t: string) => {
    const next = typedUrl(request, t, mode);
    setDraft({ text: t, joined: joinUrl(next.url, next.params) });
    onChange(next);
  };

  const onPaste = (e: ClipboardEvent) => {
    const text = e.clipboardData?.getData('text/plain') ?? '';
    if (isCurlCommand(text)) {
      e.preventDefault();
      props.onPasteCurl?.(text);
    }
  };

  const wsLive = props.ws?.state === 'open' || props.ws?.state === 'connecting';
  const grpcLive = props.grpc?.session?.state === 'open' || props.grpc?.session?.state === 'connecting';
  let primary: { label: string; hint?: string; cancel: boolean };
  if (mode === 'ws') primary = wsLive ? { label: 'Disconnect', hint: 'Close the connection', cancel: true } : { label: 'Connect', hint: 'Connect (Ctrl/⌘+Enter)', cancel: false };
  else if (mode === 'grpc') primary = loading || grpcLive ? { label: 'Cancel', hint: 'Cancel the call', cancel: true } : { label: 'Invoke', hint: 'Invoke (Ctrl/⌘+Enter)', cancel: false };
  else primary = loading ? { label: 'Cancel', cancel: true } : { label: 'Send', hint: 'Send (Ctrl/⌘+Enter)', cancel: false };

  const copyCurl = async () => {
    if (!props.onCopyCurl) return;
    try {
      await props.onCopyCurl();
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const setBody = (body: Body) => {
    const method = body.type === 'graphql' && request.body.type !== 'graphql' && request.method === 'GET' ? 'POST' : request.method;
    onChange({ ...request, body, method });
  };

  let pane: ComponentChildren = null;
  switch (tab) {
    case 'params':
      pane = (
        <KeyValueTable
          rows={request.params}
          onChange={(params) => onChange({ ...request, params })}
          blank={blankRow}
          hint={
            <>
              Query parameters are added to the URL as <code>?key=value</code>. Type <code>{'{{'}</code> to use a variable.
            </>
          }
        />
      );
      break;
    case 'headers': {
      const headers = props.inherited?.headers ?? [];
      pane = (
        <>
          <KeyValueTable
            rows={request.headers}
            onChange={(h) => onChange({ ...request, headers: h })}
            blank={blankRow}
            keyPlaceholder={mode === 'grpc' ? 'Metadata key' : 'Header'}
            hint={
              mode === 'grpc' ? (
                <>
                  gRPC metadata sent with the call, e.g. <code>x-tenant</code>. Keys ending in <code>-bin</code> take base64 values. Auth comes from the Auth tab.
                </>
              ) : (
                <>
                  Add headers such as <code>Accept</code> or <code>X-Api-Key</code>. Auth headers come from the Auth tab.
                </>
              )
            }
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
          onChange={setBody}
          endpoint={props.endpoint}
          introspect={props.introspect}
          schemaAutoLoad={!props.env?.protected}
        />
      );
      break;
    case 'auth':
      pane = (
        <AuthEditor
          auth={request.auth}
          onChange={(auth) => onChange({ ...request, auth })}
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
            onChange={(grpc) => onChange({ ...request, grpc })}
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
      pane = props.grpc ? (
        <GrpcSchemaPane settings={request.grpc} onChange={(grpc) => onChange({ ...request, grpc })} url={props.endpoint ?? ''} describe={props.grpc.describe} />
      ) : null;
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
      pane = <DescriptionEditor value={request.description ?? ''} onChange={(description) => onChange({ ...request, description })} what="request" />;
      break;
    default:
      pane = null;
  }

  const full = tab === 'message' || tab === 'schema' || (tab === 'body' && request.body.type === 'graphql');
  return (
    <div class={`request-editor mode-${mode}`} data-mode={mode}>
      <div class={`url-bar${marked && env?.color ? ' env-colored' : ''}`} style={env?.color ? envColorStyle(env) : undefined}>
        <MethodControl method={request.method} onChange={(method) => onChange({ ...request, method })} />
        {marked && env && <EnvBadge env={env} />}
        <VariableInput
          className="url-input"
          ariaLabel="URL"
          value={urlText}
          placeholder={URL_PLACEHOLDER[mode]}
          onChange={typeUrl}
          onPaste={onPaste}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              props.onSend();
            }
          }}
        />
        <button type="button" class={`btn btn-primary${primary.cancel ? " cancel" : ""}`} title={primary.hint} onClick={primary.cancel ? props.onCancel : props.onSend}>
          {primary.label}
        </button>
        <button type="button" class="btn btn-ghost" title="Save (Ctrl/⌘+S)" onClick={props.onSave}>
          Save
        </button>
        {mode === 'http' && (
          <>
            {/* Offered once there is a command to copy it with. */}
            {props.onCopyCurl && (
              <button type="button" class="btn btn-ghost" title="Copy as cURL" onClick={copyCurl}>
                {copied ? (
                  <>
                    <Check size={12} aria-hidden="true" /> Copied
                  </>
                ) : (
                  'cURL'
                )}
              </button>
            )}
            <button type="button" class="btn btn-ghost" title="Generate code" onClick={props.onShowCode}>
              Code
            </button>
          </>
        )}
        <button type="button" class="btn btn-ghost" title="Describe a request and let AI build it" onClick={props.onAskAi}>
          AI
        </button>
      </div>
      <div class="request-tabs" role="tablist">
        {tabs.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={id === tab} class={`request-tab${id === tab ? ' active' : ''}`} data-tab={id} onClick={() => setChosen(id)}>
            {tabLabel(id, request, mode)}
          </button>
        ))}
        <span class="request-tabs-gap" />
        <button type="button" class="request-tab cookies" title="View and edit stored cookies" onClick={props.onCookies}>
          Cookies
        </button>
      </div>
      <div class={`request-pane${full ? ' full' : ''}`} data-pane={tab}>
        {pane}
      </div>
    </div>
  );
}
