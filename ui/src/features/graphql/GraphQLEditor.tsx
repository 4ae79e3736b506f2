// The GraphQL body editor: the query with colouring, completion and live problems, the
// variables, and the schema explorer; the schema comes from the request's own endpoint.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { GraphQLField } from 'graphql';
import { Network, Sparkles } from 'lucide-preact';
import { AssistEditor, CodeEditor, prettyJson, type EditorControl } from '../../ui-kit/code';
import type { Body } from '../../model/types';
import { graphqlCompletion } from './completion';
import { buildOperation, insertField, operationNames, type RootKind } from './explorer';
import { highlightGraphql } from './highlight';
import { prettify, variablesShare } from './prettify';
import { queryProblems, type Problem } from './problems';
import { SchemaExplorer } from './SchemaExplorer';
import { AUTO_LOAD_MS, loadableEndpoint, schemaStore as pageStore, type Introspect, type SchemaStore } from './schemaStore';
import './graphql.css';

export type GraphQLBody = Extract<Body, { type: 'graphql' }>;

export interface GraphQLEditorProps {
  body: GraphQLBody;
  onChange(body: GraphQLBody): void;
  /** The request's URL with the variables in effect. */
  endpoint: string;
  introspect?: Introspect;
  /** False under a protected environment: the schema then loads only through the explorer's reload. */
  autoLoad?: boolean;
  store?: SchemaStore;
}

/** How long problems wait after the last change of the query or the schema. */
export const PROBLEMS_MS = 250;

const QUERY_PLACEHOLDER = 'query {\n  \n}\n\nType a field name, or pick one in the schema on the right.';
const VARIABLES_PLACEHOLDER = '{\n  "id": "1"\n}';

export function GraphQLEditor({ body, onChange, endpoint, introspect, autoLoad = true, store = pageStore }: GraphQLEditorProps) {
  const entry = store.entries.state.value.get(endpoint) ?? store.get(endpoint);
  const schema = entry.schema;
  const [explorer, setExplorer] = useState(true);
  const [share, setShare] = useState(32);
  const [problems, setProblems] = useState<Problem[]>([]);
  const caret = useRef(body.query.length);
  const queryInput = useRef<EditorControl | null>(null);
  const pane = useRef<HTMLDivElement>(null);
  const introspectRef = useRef(introspect);
  introspectRef.current = introspect;
  const latest = useRef(body);
  latest.current = body;

  const load = (force: boolean) => {
    const send = introspectRef.current;
    if (send) void store.load(endpoint, send, force);
  };

  // Typing a URL passes through half-typed hosts: the load waits for the endpoint to settle.
  useEffect(() => {
    if (!autoLoad || !introspect || !loadableEndpoint(endpoint)) return;
    const t = setTimeout(() => load(false), AUTO_LOAD_MS);
    return () => clearTimeout(t);
  }, [endpoint, autoLoad, introspect !== undefined]);
  // Another endpoint, or the editor going, stops a load under way that no other view waits for.
  useEffect(() => store.hold(endpoint), [endpoint, store]);

  useEffect(() => {
    const t = setTimeout(() => setProblems(queryProblems(body.query, schema)), PROBLEMS_MS);
    return () => clearTimeout(t);
  }, [body.query, schema]);

  const names = useMemo(() => operationNames(body.query), [body.query]);
  const pretty = useMemo(() => prettify(body.query), [body.query]);
  const canPrettify = pretty !== null && pretty !== body.query;
  const complete = useMemo(() => (text: string, at: number) => graphqlCompletion(text, at, schema), [schema]);

  const set = (change: Partial<GraphQLBody>) => onChange({ ...latest.current, ...change });

  const add = (field: GraphQLField<unknown, unknown>, root: RootKind | null) => {
    const now = latest.current;
    if (root && now.query.trim() === '') {
      const op = buildOperation(root, field, now.variables);
      return set({ query: op.query, variables: op.variables });
    }
    const next = insertField(now.query, caret.current, field);
    set({ query: next.query });
    caret.current = next.caret;
    requestAnimationFrame(() => {
      const el = queryInput.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    });
  };

  const drag = (down: PointerEvent) => {
    const box = pane.current;
    if (!box) return;
    down.preventDefault();
    const move = (e: PointerEvent) => {
      const r = box.getBoundingClientRect();
      setShare(variablesShare(r.bottom, e.clientY, r.height));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div class={`graphql-editor${explorer ? ' with-explorer' : ''}`}>
      <div class="gql-panes" ref={pane}>
        <div class="gql-query" style={{ flexBasis: `${100 - share}%` }}>
          <div class="gql-bar">
            <span class="gql-bar-title">Query</span>
            {names.length > 1 && (
              <select
                class="gql-operation"
                title="Operation to run"
                value={body.operationName ?? ''}
                onChange={(e) => set({ operationName: e.currentTarget.value === '' ? null : e.currentTarget.value })}
              >
                <option value="">Run: pick an operation…</option>
                {names.map((n) => (
                  <option key={n} value={n}>{`Run: ${n}`}</option>
                ))}
              </select>
            )}
            <span class="gql-hint">Ctrl+Space for suggestions</span>
            <span class="gql-gap" />
            <button type="button" class="link-btn gql-prettify" title="Format the query" disabled={!canPrettify} onClick={() => pretty !== null && set({ query: pretty })}>
              <Sparkles size={12} /> Prettify
            </button>
            {!explorer && (
              <button type="button" class="link-btn gql-show-schema" title="Show the schema explorer" onClick={() => setExplorer(true)}>
                <Network size={12} /> Schema
              </button>
            )}
          </div>
          <AssistEditor
            className="gql-query-input"
            value={body.query}
            onChange={(query) => set({ query })}
            highlight={highlightGraphql}
            complete={complete}
            placeholder={QUERY_PLACEHOLDER}
            inputRef={queryInput}
            onCaret={(at) => {
              caret.current = at;
            }}
          />
          {problems.length > 0 && (
            <ul class="gql-problems" aria-label="Problems">
              {problems.map((p, i) => (
                <li key={i} class="gql-problem">
                  {p.line !== null && <span class="gql-problem-line">Line {p.line}</span>}
                  <span class="gql-problem-text">{p.message}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div class="gql-divider" title="Drag to resize" role="separator" onPointerDown={drag} />
        <div class="gql-variables" style={{ flexBasis: `${share}%` }}>
          <div class="gql-bar">
            <span class="gql-bar-title">Variables</span>
            <span class="gql-hint">
              {'JSON · '}
              <code>{'{{variables}}'}</code>
              {' work here'}
            </span>
            <span class="gql-gap" />
            <button
              type="button"
              class="link-btn gql-beautify"
              disabled={body.variables.trim() === ''}
              onClick={() => {
                const next = prettyJson(body.variables);
                if (next !== null && next !== body.variables) set({ variables: next });
              }}
            >
              Beautify
            </button>
          </div>
          <CodeEditor value={body.variables} json placeholder={VARIABLES_PLACEHOLDER} onChange={(variables) => set({ variables })} />
        </div>
      </div>
      {explorer && (
        <SchemaExplorer
          entry={entry}
          endpoint={endpoint}
          queryBlank={body.query.trim() === ''}
          onReload={() => load(true)}
          onHide={() => setExplorer(false)}
          onAdd={add}
        />
      )}
    </div>
  );
}
