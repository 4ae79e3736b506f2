// The Message tab of a gRPC request: the method picker, the schema's state, the message
// editor with completion from the schema, Send and End stream while a stream is open, and the
// messages kept with the request.
import { useMemo } from 'preact/hooks';
import { Send, Trash2 } from 'lucide-preact';
import type { GrpcSession } from '../../model/realtime';
import type { GrpcSettings } from '../../model/types';
import { newId } from '../../model/model';
import { AssistEditor, highlightJson } from '../../ui-kit/code';
import { messageCompletion } from './completion';
import { CALL_KIND_LABELS, beautifyJson, callKind, clientStreams, findGrpcMethod, flat, grpcDefaults, shortName, type GrpcBlock } from './model';
import type { Describe, GrpcSchemaStore } from './schemaStore';
import { useGrpcSchema } from './useGrpcSchema';
import { KindBadge, LoadButton } from './parts';
import './feature.css';

export interface GrpcMessagePaneProps {
  settings: GrpcSettings | undefined;
  onChange(settings: GrpcBlock): void;
  /** The request's URL with the variables in effect. */
  url: string;
  describe?: Describe;
  session: GrpcSession | null;
  onSendMessage(text: string): void;
  onEnd(): void;
  store?: GrpcSchemaStore;
}

const NO_METHOD_PLACEHOLDER = 'Pick a method above; its request message appears here as JSON.';

export function GrpcMessagePane(p: GrpcMessagePaneProps) {
  const s = grpcDefaults(p.settings);
  const { entry, describable, load } = useGrpcSchema(p.url, s, p.describe, p.store);
  const schema = entry.schema;
  const m = findGrpcMethod(schema, s);
  const streamOpen = p.session?.state === 'open' && clientStreams(p.session.call);
  const halfClosed = p.session?.halfClosed ?? false;
  const set = (change: Partial<GrpcBlock>) => p.onChange({ ...s, ...change });
  const input = m?.input;
  const complete = useMemo(() => (text: string, caret: number) => messageCompletion(schema, input, text, caret), [schema, input]);

  const pick = (value: string) => {
    const cut = value.indexOf('/');
    if (cut <= 0 || cut === value.length - 1) return;
    const service = value.slice(0, cut);
    const method = value.slice(cut + 1);
    const next = findGrpcMethod(schema, { service, method });
    const keep = s.message.trim() !== '' && s.message !== m?.template;
    set({ service, method, message: keep || !next ? s.message : next.template });
  };

  const chosen = s.service !== '' && s.method !== '' ? `${s.service}/${s.method}` : '';
  const first = schema ? 'Pick a method…' : entry.loading ? 'Loading schema…' : 'Load the schema to pick a method';
  const protoCount = s.protoFiles.length;

  return (
    <div class="grpc-composer">
      <div class="grpc-pick">
        <select class="grpc-select" title="Service and method" disabled={!schema} value={chosen} onChange={(e) => pick(e.currentTarget.value)}>
          <option value="">{first}</option>
          {chosen !== '' && !m && <option value={chosen}>{`${shortName(s.service)} / ${s.method}`}</option>}
          {schema?.services.map((svc) => (
            <optgroup key={svc.name} label={svc.name}>
              {svc.methods.map((x) => {
                const kind = callKind(x);
                return (
                  <option key={x.name} value={`${svc.name}/${x.name}`}>
                    {`${shortName(svc.name)} / ${x.name}${kind === 'unary' ? '' : `  ·  ${CALL_KIND_LABELS[kind]}`}`}
                  </option>
                );
              })}
            </optgroup>
          ))}
        </select>
        {m && <KindBadge kind={callKind(m)} />}
        {s.source === 'proto' ? (
          <span class="grpc-source" title="Schema from .proto files">{`${protoCount} .proto`}</span>
        ) : (
          <span class="grpc-source" title="Schema from server reflection">Reflection</span>
        )}
        <LoadButton loading={entry.loading} hasSchema={schema !== null} disabled={!describable} idle="Load schema" title="Load the schema again" onLoad={() => load(true)} />
      </div>
      {entry.error !== null && <div class="grpc-error">{entry.error}</div>}
      {m && (
        <div class="grpc-sig">
          {`${m.name}(${m.clientStreaming ? 'stream ' : ''}${m.input}) → ${m.serverStreaming ? 'stream ' : ''}${m.output}`}
        </div>
      )}
      <div class="ws-composer grpc-body">
        <div class="grpc-bar">
          <span class="grpc-bar-title">Message</span>
          <span class="grpc-hint">
            {'JSON · Ctrl+Space for fields'}
            {!streamOpen && (
              <>
                {' · '}
                <code>{'{{variables}}'}</code>
                {' work here'}
              </>
            )}
          </span>
          <span class="grpc-gap" />
          <button type="button" class="link-btn grpc-example" title="Fill the message with every field of the request type" disabled={!m} onClick={() => m && set({ message: m.template })}>
            Example
          </button>
          <button
            type="button"
            class="link-btn grpc-beautify"
            disabled={s.message.trim() === ''}
            onClick={() => {
              const pretty = beautifyJson(s.message);
              if (pretty !== null) set({ message: pretty });
            }}
          >
            Beautify
          </button>
          <button
            type="button"
            class="link-btn grpc-save"
            title="Keep this message with the request"
            disabled={s.message.trim() === ''}
            onClick={() =>
              set({ saved: [...s.saved, { id: newId(), name: `${s.method || 'Message'} ${s.saved.length + 1}`, body: s.message, format: 'json' }] })
            }
          >
            Save
          </button>
          {streamOpen && (
            <>
              <button type="button" class="btn btn-primary btn-sm grpc-send" title="Send this message on the stream" disabled={halfClosed} onClick={() => p.onSendMessage(s.message)}>
                Send
              </button>
              <button type="button" class="btn btn-ghost btn-sm grpc-end" title="Close the request stream; the server then finishes" disabled={halfClosed} onClick={p.onEnd}>
                End stream
              </button>
            </>
          )}
        </div>
        <AssistEditor
          className="grpc-message"
          value={s.message}
          onChange={(message) => set({ message })}
          highlight={highlightJson}
          complete={complete}
          placeholder={m ? '{}' : NO_METHOD_PLACEHOLDER}
        />
      </div>
      <div class="ws-saved grpc-saved">
        <h4>
          {'Saved messages '}
          {s.saved.length > 0 && <span class="badge">{s.saved.length}</span>}
        </h4>
        {s.saved.length === 0 ? (
          <p class="muted">Save messages you send often. On client and bidirectional streams, one click sends a saved message.</p>
        ) : (
          <ul>
            {s.saved.map((x) => (
              <li key={x.id} class="grpc-saved-row" title="Put this message in the editor" onClick={() => set({ message: x.body })}>
                <span class="name">{x.name}</span>
                <span class="mono body">{flat(x.body).slice(0, 120)}</span>
                {streamOpen && (
                  <button type="button" class="btn btn-ghost btn-icon" title="Send now" onClick={(e) => (e.stopPropagation(), p.onSendMessage(x.body))}>
                    <Send size={12} aria-hidden="true" />
                  </button>
                )}
                <button
                  type="button"
                  class="btn btn-ghost btn-icon"
                  title="Delete"
                  onClick={(e) => (e.stopPropagation(), set({ saved: s.saved.filter((y) => y.id !== x.id) }))}
                >
                  <Trash2 size={12} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
