// The schema explorer: the root sections, a view per type with breadcrumbs, the search, and a
// "+" on every field that adds it to the query.
import { useEffect, useState } from 'preact/hooks';
import {
  getNamedType,
  isEnumType,
  isInputObjectType,
  isInterfaceType,
  isObjectType,
  isUnionType,
  type GraphQLArgument,
  type GraphQLField,
  type GraphQLInputField,
  type GraphQLNamedType,
  type GraphQLSchema,
  type GraphQLType,
} from 'graphql';
import { Plus, RefreshCw, X } from 'lucide-preact';
import { isRequired } from './completion';
import { kindWord, searchSchema, typeCount, type RootKind } from './explorer';
import type { SchemaEntry } from './schemaStore';

type Field = GraphQLField<unknown, unknown>;
type AnyField = Field | GraphQLInputField;

export interface SchemaExplorerProps {
  entry: SchemaEntry;
  endpoint: string;
  queryBlank: boolean;
  onReload(): void;
  onHide(): void;
  /** A field to add: its root kind when it comes from a root section. */
  onAdd(field: Field, root: RootKind | null): void;
}

const ROOTS: { kind: RootKind; title: string }[] = [
  { kind: 'query', title: 'Queries' },
  { kind: 'mutation', title: 'Mutations' },
  { kind: 'subscription', title: 'Subscriptions' },
];

function rootType(schema: GraphQLSchema, kind: RootKind) {
  return kind === 'query' ? schema.getQueryType() : kind === 'mutation' ? schema.getMutationType() : schema.getSubscriptionType();
}

function TypeRef({ type, onOpen }: { type: GraphQLType; onOpen(t: GraphQLNamedType): void }) {
  const named = getNamedType(type);
  return (
    <button type="button" class="gql-type-link" onClick={() => onOpen(named)}>
      {String(type)}
    </button>
  );
}

function ArgList({ args, onOpen }: { args: readonly (GraphQLArgument | GraphQLInputField)[]; onOpen(t: GraphQLNamedType): void }) {
  return (
    <ul class="gql-args">
      {args.map((a) => (
        <li key={a.name}>
          <span class="gql-arg-name">{a.name}</span>: <TypeRef type={a.type} onOpen={onOpen} />
          {isRequired(a) && <span class="gql-required">required</span>}
          {a.description && <div class="gql-desc">{a.description}</div>}
        </li>
      ))}
    </ul>
  );
}

function FieldRow(props: {
  field: AnyField;
  expanded: boolean;
  onToggle(): void;
  onOpen(t: GraphQLNamedType): void;
  onAdd?: () => void;
  label?: string;
}) {
  const { field, expanded, onToggle, onOpen, onAdd, label } = props;
  const args = 'args' in field ? field.args : [];
  const deprecated = field.deprecationReason;
  return (
    <div class={`gql-field${expanded ? ' expanded' : ''}${deprecated != null ? ' deprecated' : ''}`}>
      <div class="gql-field-head">
        <button type="button" class="gql-field-name" onClick={onToggle}>
          {label ?? field.name}
          {args.length > 0 && <span class="gql-arg-count">({args.length})</span>}
        </button>
        <TypeRef type={field.type} onOpen={onOpen} />
        {onAdd && (
          <button type="button" class="icon-btn gql-add" title="Add to the query" aria-label="Add to the query" onClick={onAdd}>
            <Plus size={13} />
          </button>
        )}
      </div>
      {expanded && (
        <div class="gql-field-body">
          {field.description && <div class="gql-desc">{field.description}</div>}
          {deprecated != null && <div class="gql-deprecated">Deprecated: {deprecated}</div>}
          {args.length > 0 && <ArgList args={args} onOpen={onOpen} />}
          {!field.description && args.length === 0 && deprecated == null && <div class="gql-muted">No description.</div>}
        </div>
      )}
    </div>
  );
}

export function SchemaExplorer({ entry, endpoint, queryBlank, onReload, onHide, onAdd }: SchemaExplorerProps) {
  const { schema } = entry;
  const [stack, setStack] = useState<GraphQLNamedType[]>([]);
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  useEffect(() => setStack([]), [schema]);

  const open = (t: GraphQLNamedType) => {
    setStack((s) => [...s, t]);
    setExpanded(null);
    setSearch('');
  };
  const toggle = (key: string) => setExpanded((e) => (e === key ? null : key));
  const current = stack.length > 0 ? stack[stack.length - 1] : null;
  const at = entry.at !== null ? new Date(entry.at).toLocaleTimeString() : '';

  let content;
  if (!schema) {
    if (entry.loading) content = <div class="gql-muted">Loading the schema with an introspection query…</div>;
    else if (entry.error !== null)
      content = (
        <div class="gql-failure">
          <div class="gql-failure-title">Could not load the schema</div>
          <div class="gql-failure-text">{entry.error}</div>
          <div class="gql-muted">Headers and auth of this request are used. Suggestions work again once the schema loads.</div>
        </div>
      );
    else content = <div class="gql-muted">{endpoint === '' ? 'Enter the GraphQL endpoint URL to load its schema.' : 'No schema yet.'}</div>;
  } else if (search.trim() !== '') {
    const hits = searchSchema(schema, search);
    content =
      hits.length === 0 ? (
        <div class="gql-muted">Nothing matches “{search.trim()}”.</div>
      ) : (
        <ul class="gql-hits">
          {hits.map((h) => (
            <li key={`${h.type.name}.${h.field ?? ''}`}>
              <button type="button" class="gql-type-link" onClick={() => open(h.type)}>
                {h.field === null ? h.type.name : `${h.type.name}.${h.field}`}
              </button>
              <span class="gql-kind">{kindWord(h.type)}</span>
            </li>
          ))}
        </ul>
      );
  } else if (current) {
    const fields: AnyField[] =
      isObjectType(current) || isInterfaceType(current) || isInputObjectType(current) ? Object.values(current.getFields()) : [];
    const addable = isObjectType(current) || isInterfaceType(current);
    content = (
      <div class="gql-type-view">
        <div class="gql-crumbs">
          <button type="button" class="gql-crumb" onClick={() => setStack((s) => s.slice(0, -1))}>
            Back
          </button>
          <button type="button" class="gql-crumb" onClick={() => setStack([])}>
            Root
          </button>
          {stack.map((t, i) => (
            <button key={`${i}${t.name}`} type="button" class="gql-crumb" onClick={() => setStack((s) => s.slice(0, i + 1))}>
              {t.name}
            </button>
          ))}
        </div>
        <div class="gql-type-title">
          <span class="gql-kind">{kindWord(current)}</span> <span class="gql-type-name">{current.name}</span>
        </div>
        {current.description && <div class="gql-desc">{current.description}</div>}
        {fields.map((f) => (
          <FieldRow
            key={f.name}
            field={f}
            expanded={expanded === f.name}
            onToggle={() => toggle(f.name)}
            onOpen={open}
            onAdd={addable ? () => onAdd(f as Field, null) : undefined}
          />
        ))}
        {isInterfaceType(current) && schema.getPossibleTypes(current).length > 0 && (
          <div class="gql-section">
            <div class="gql-section-title">Implemented by</div>
            {schema.getPossibleTypes(current).map((t) => (
              <button key={t.name} type="button" class="gql-type-link" onClick={() => open(t)}>
                {t.name}
              </button>
            ))}
          </div>
        )}
        {isUnionType(current) &&
          current.getTypes().map((t) => (
            <button key={t.name} type="button" class="gql-type-link" onClick={() => open(t)}>
              {t.name}
            </button>
          ))}
        {isEnumType(current) && (
          <ul class="gql-values">
            {current.getValues().map((v) => (
              <li key={v.name}>
                <span class="gql-enum-value">{v.name}</span>
                {v.description && <span class="gql-desc"> {v.description}</span>}
              </li>
            ))}
          </ul>
        )}
      </div>
    );
  } else {
    content = (
      <div class="gql-root">
        {queryBlank && <div class="gql-muted">Click + on a field to start a query with it.</div>}
        {ROOTS.map(({ kind, title }) => {
          const type = rootType(schema, kind);
          if (!type) return null;
          const fields = Object.values(type.getFields());
          return (
            <div key={kind} class="gql-section">
              <div class="gql-section-title">
                {title} <span class="gql-count">{fields.length}</span>
              </div>
              {fields.map((f) => (
                <FieldRow
                  key={f.name}
                  field={f}
                  expanded={expanded === `${kind}:${f.name}`}
                  onToggle={() => toggle(`${kind}:${f.name}`)}
                  onOpen={open}
                  onAdd={() => onAdd(f, kind)}
                />
              ))}
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <aside class="gql-explorer" aria-label="Schema explorer">
      <div class="gql-explorer-head">
        <span class="gql-explorer-title" title={at ? `Loaded ${at}` : undefined}>
          Schema{schema && <span class="gql-count">{typeCount(schema)} types</span>}
        </span>
        <button
          type="button"
          class="icon-btn"
          title="Load the schema again (introspection)"
          aria-label="Load the schema again (introspection)"
          disabled={entry.loading || endpoint === ''}
          onClick={onReload}
        >
          <RefreshCw size={13} />
        </button>
        <button type="button" class="icon-btn" title="Hide" aria-label="Hide" onClick={onHide}>
          <X size={13} />
        </button>
      </div>
      {schema && (
        <input
          class="gql-search"
          type="search"
          placeholder="Search fields and types"
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
      )}
      <div class="gql-explorer-body">{content}</div>
    </aside>
  );
}
