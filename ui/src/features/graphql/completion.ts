// Completion at the caret of a GraphQL query: the tokens before the typed word are walked to
// find where the caret stands (outside any selection, in a selection set, in arguments, in an
// input object, at a value, in variable definitions) and the schema offers what fits there.
import {
  getNamedType,
  isCompositeType,
  isEnumType,
  isInputObjectType,
  isInputType,
  isInterfaceType,
  isListType,
  isNonNullType,
  isObjectType,
  isUnionType,
  type GraphQLArgument,
  type GraphQLField,
  type GraphQLInputField,
  type GraphQLInputType,
  type GraphQLNamedType,
  type GraphQLSchema,
} from 'graphql';
import { filterItems, type AssistCompletion, type AssistItem } from '../../ui-kit/code';
import { tokenize, type Token } from './tokens';

type InputDef = GraphQLArgument | GraphQLInputField;

type Frame =
  | { kind: 'selection'; type: GraphQLNamedType | null; field: GraphQLField<unknown, unknown> | null; pending: GraphQLNamedType | null }
  | { kind: 'inputs'; defs: readonly InputDef[]; used: Set<string>; key: InputDef | null; expectKey: boolean }
  | { kind: 'list'; of: GraphQLInputType | null }
  | { kind: 'vardefs'; afterColon: boolean };

/** Where the caret stands, as the walk found it. */
export type Context =
  | { kind: 'top' }
  | { kind: 'selection'; type: GraphQLNamedType | null }
  | { kind: 'keys'; defs: readonly InputDef[]; used: Set<string> }
  | { kind: 'value'; type: GraphQLInputType | null }
  | { kind: 'vartype' }
  | { kind: 'none' };

function fieldsOf(type: GraphQLNamedType | null): Record<string, GraphQLField<unknown, unknown>> {
  return type && (isObjectType(type) || isInterfaceType(type)) ? type.getFields() : {};
}

function innerList(type: GraphQLInputType | null): GraphQLInputType | null {
  if (!type) return null;
  const t = isNonNullType(type) ? type.ofType : type;
  return isListType(t) ? (t.ofType as GraphQLInputType) : null;
}

function inputDefs(type: GraphQLInputType | null): readonly InputDef[] {
  const named = type ? getNamedType(type) : null;
  return named && isInputObjectType(named) ? Object.values(named.getFields()) : [];
}

/** Walks the tokens before `end` (comments skipped) to the context of the caret. */
export function contextAt(text: string, end: number, schema: GraphQLSchema): Context {
  const tokens = tokenize(text.slice(0, end)).filter((t) => t.kind !== 'comment');
  const stack: Frame[] = [];
  // Outside any selection: the kind of the operation or the type of the fragment being opened.
  let opKind: 'query' | 'mutation' | 'subscription' | null = null;
  let fragmentType: GraphQLNamedType | null = null;
  let afterOn = false;
  let afterSpread = false;
  let directive: string | null = null;
  const top = () => stack[stack.length - 1];
  // A value just ended in an argument or input object: the next token is a key again.
  const valueDone = () => {
    const f = top();
    if (f?.kind === 'inputs' && !f.expectKey) {
      f.expectKey = true;
      f.key = null;
    }
  };
  const valueType = (): GraphQLInputType | null => {
    const f = top();
    if (f?.kind === 'inputs') return f.key ? f.key.type : null;
    if (f?.kind === 'list') return f.of;
    return null;
  };

  for (let i = 0; i < tokens.length; i += 1) {
    const t: Token = tokens[i];
    const f = top();
    const p = t.kind === 'punct' ? t.text : null;
    if (!f) {
      if (t.kind === 'name') {
        if (t.text === 'query' || t.text === 'mutation' || t.text === 'subscription') opKind = t.text;
        else if (t.text === 'on') afterOn = true;
        else if (afterOn) {
          fragmentType = schema.getType(t.text) ?? null;
          afterOn = false;
        }
      } else if (p === '(') stack.push({ kind: 'vardefs', afterColon: false });
      else if (p === '{') {
        const root = fragmentType ?? (opKind === 'mutation' ? schema.getMutationType() : opKind === 'subscription' ? schema.getSubscriptionType() : schema.getQueryType());
        stack.push({ kind: 'selection', type: root ?? null, field: null, pending: null });
        opKind = null;
        fragmentType = null;
      }
      continue;
    }
    switch (f.kind) {
      case 'vardefs':
        if (p === ':') f.afterColon = true;
        else if (t.kind === 'variable' || p === '$' || p === '=') f.afterColon = false;
        else if (p === ')') stack.pop();
        break;
      case 'selection':
        if (t.kind === 'directive') {
          directive = t.text.slice(1);
        } else if (p === '...') {
          afterSpread = true;
        } else if (t.kind === 'name') {
          const next = tokens[i + 1];
          if (afterSpread && t.text === 'on') {
            afterOn = true;
          } else if (afterOn) {
            f.pending = schema.getType(t.text) ?? null;
            afterOn = false;
            afterSpread = false;
          } else if (afterSpread) {
            afterSpread = false; // a named fragment spread
            f.field = null;
          } else if (next?.kind === 'punct' && next.text === ':') {
            // an alias: the field's name follows the colon
          } else {
            f.field = fieldsOf(f.type)[t.text] ?? null;
            f.pending = null;
          }
          directive = null;
        } else if (p === '(') {
          const defs = directive ? schema.getDirective(directive)?.args ?? [] : f.field?.args ?? [];
          directive = null;
          stack.push({ kind: 'inputs', defs, used: new Set(), key: null, expectKey: true });
        } else if (p === '{') {
          const type = f.pending ?? (f.field ? getNamedType(f.field.type) : null);
          stack.push({ kind: 'selection', type, field: null, pending: null });
          f.pending = null;
          f.field = null;
          afterSpread = false;
        } else if (p === '}') {
          stack.pop();
        }
        break;
      case 'inputs':
        if (f.expectKey) {
          if (t.kind === 'name') {
            f.key = f.defs.find((d) => d.name === t.text) ?? null;
            f.used.add(t.text);
          } else if (p === ':') f.expectKey = false;
          else if (p === ')' || p === '}') stack.pop();
          break;
        }
        // fallthrough: a value of the key's type
        if (p === '{') stack.push({ kind: 'inputs', defs: inputDefs(valueType()), used: new Set(), key: null, expectKey: true });
        else if (p === '[') stack.push({ kind: 'list', of: innerList(valueType()) });
        else if (t.kind === 'name' || t.kind === 'string' || t.kind === 'number' || t.kind === 'variable' || t.kind === 'ref') valueDone();
        else if (p === ')' || p === '}') {
          stack.pop();
          valueDone();
        }
        break;
      case 'list':
        if (p === '{') stack.push({ kind: 'inputs', defs: inputDefs(f.of), used: new Set(), key: null, expectKey: true });
        else if (p === '[') stack.push({ kind: 'list', of: innerList(f.of) });
        else if (p === ']') {
          stack.pop();
          valueDone();
        }
        break;
    }
    // A closed object or list is a finished value of the frame below it.
    if ((p === '}' || p === ']') && top()?.kind === 'inputs' && f.kind !== 'selection') valueDone();
    if (p === '}' && f.kind === 'selection') directive = null;
  }

  const f = top();
  if (!f) return { kind: 'top' };
  switch (f.kind) {
    case 'vardefs':
      return f.afterColon ? { kind: 'vartype' } : { kind: 'none' };
    case 'selection':
      return { kind: 'selection', type: f.type };
    case 'inputs':
      return f.expectKey ? { kind: 'keys', defs: f.defs, used: f.used } : { kind: 'value', type: f.key ? f.key.type : null };
    case 'list':
      return { kind: 'value', type: f.of };
  }
}

/** "(a: Int, b: String) " before the type, when the field has arguments. */
function fieldDetail(field: GraphQLField<unknown, unknown>): string {
  const args = field.args.map((a) => `${a.name}: ${String(a.type)}`).join(', ');
  return `${args ? `(${args}) ` : ''}${String(field.type)}`;
}

export function isRequired(def: InputDef): boolean {
  return isNonNullType(def.type) && def.defaultValue === undefined;
}

/** The name, the required arguments with nothing after their colons, and braces when the type has fields. */
export function fieldInsert(field: GraphQLField<unknown, unknown>, indent: string): { insert: string; caret: number } {
  const required = field.args.filter(isRequired);
  let insert = field.name;
  let caret = -1;
  if (required.length > 0) {
    insert += '(';
    caret = insert.length + required[0].name.length + 2;
    insert += `${required.map((a) => `${a.name}: `).join(', ')})`;
  }
  if (isCompositeType(getNamedType(field.type))) {
    insert += ` {\n${indent}  `;
    if (caret < 0) caret = insert.length;
    insert += `\n${indent}}`;
  }
  return { insert, caret: caret < 0 ? insert.length : caret };
}

function fieldItem(field: GraphQLField<unknown, unknown>, indent: string): AssistItem {
  const { insert, caret } = fieldInsert(field, indent);
  return {
    label: field.name,
    detail: fieldDetail(field),
    kind: field.deprecationReason != null ? 'deprecated' : 'field',
    insert,
    caret,
    doc: field.description ?? undefined,
  };
}

function inputItem(def: InputDef): AssistItem {
  const dflt = def.defaultValue !== undefined ? ` = ${JSON.stringify(def.defaultValue)}` : '';
  return {
    label: def.name,
    detail: `${String(def.type)}${dflt}`,
    kind: isNonNullType(def.type) ? 'required' : 'argument',
    insert: `${def.name}: `,
    doc: def.description ?? undefined,
  };
}

function spreadItem(name: string, indent: string): AssistItem {
  return { label: `... on ${name}`, detail: 'inline fragment', kind: 'type', insert: `... on ${name} {\n${indent}  ` };
}

function keywordItems(schema: GraphQLSchema | null): AssistItem[] {
  const items: AssistItem[] = [{ label: 'query', detail: 'Read data', kind: 'keyword', insert: 'query {\n  ' }];
  if (!schema || schema.getMutationType()) items.push({ label: 'mutation', detail: 'Change data', kind: 'keyword', insert: 'mutation {\n  ' });
  if (!schema || schema.getSubscriptionType())
    items.push({ label: 'subscription', detail: 'Live updates', kind: 'keyword', insert: 'subscription {\n  ' });
  items.push({ label: 'fragment', detail: 'Reusable selection', kind: 'keyword', insert: 'fragment Name on ' });
  return items;
}

function selectionItems(schema: GraphQLSchema, type: GraphQLNamedType | null, indent: string): AssistItem[] {
  if (!type) return [];
  const items: AssistItem[] = Object.values(fieldsOf(type)).map((f) => fieldItem(f, indent));
  if (isInterfaceType(type) || isUnionType(type)) {
    for (const t of schema.getPossibleTypes(type)) items.push(spreadItem(t.name, indent));
  }
  if (isObjectType(type) || isInterfaceType(type) || isUnionType(type)) {
    items.push({ label: '__typename', detail: 'String!', kind: 'field', insert: '__typename' });
  }
  return items;
}

function valueItems(type: GraphQLInputType | null, word: string): AssistItem[] {
  if (!type) return [];
  const t = isNonNullType(type) ? type.ofType : type;
  if (isEnumType(t)) {
    return t.getValues().map((v) => ({
      label: v.name,
      detail: t.name,
      kind: v.deprecationReason != null ? 'deprecated' : 'enum',
      insert: v.name,
      doc: v.description ?? undefined,
    }));
  }
  if (t === null || isListType(t)) return [];
  if (t.name === 'Boolean') return ['true', 'false'].map((v) => ({ label: v, detail: 'Boolean', kind: 'value', insert: v }));
  if (isInputObjectType(t) && word === '') return [{ label: '{ … }', detail: t.name, kind: 'input', insert: '{ ' }];
  return [];
}

function inputTypeItems(schema: GraphQLSchema): AssistItem[] {
  return Object.values(schema.getTypeMap())
    .filter((t) => isInputType(t) && !t.name.startsWith('__'))
    .map((t) => ({
      label: t.name,
      detail: isEnumType(t) ? 'enum' : isInputObjectType(t) ? 'input' : 'scalar',
      kind: 'type',
      insert: t.name,
      doc: t.description ?? undefined,
    }));
}

function itemsFor(context: Context, schema: GraphQLSchema, indent: string, word: string): AssistItem[] {
  switch (context.kind) {
    case 'top':
      return keywordItems(schema);
    case 'selection':
      return selectionItems(schema, context.type, indent);
    case 'keys':
      return context.defs.filter((d) => !context.used.has(d.name) || d.name === word).map(inputItem);
    case 'value':
      return valueItems(context.type, word);
    case 'vartype':
      return inputTypeItems(schema);
    case 'none':
      return [];
  }
}

/** The completion at `caret`, or null: none inside a comment or a string. */
export function graphqlCompletion(text: string, caret: number, schema: GraphQLSchema | null): AssistCompletion | null {
  const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
  const line = text.slice(lineStart, caret);
  if (line.includes('#') || (line.match(/"/g)?.length ?? 0) % 2 === 1) return null;
  const word = /[_A-Za-z0-9]*$/.exec(line)?.[0] ?? '';
  const start = caret - word.length;
  const indent = /^[ \t]*/.exec(line)?.[0] ?? '';
  let items: AssistItem[];
  let from = start;
  if (!schema) items = text.slice(0, start).includes('{') ? [] : keywordItems(null);
  else {
    const context = contextAt(text, start, schema);
    items = itemsFor(context, schema, indent, word);
    // Dots typed before the word start an inline fragment: the "... on" entries replace them.
    const dots = /(?<![.\w])\.{1,3}$/.exec(text.slice(0, start));
    if (dots && context.kind === 'selection') {
      from = start - dots[0].length;
      items = items.filter((i) => i.label.startsWith('... on '));
    }
  }
  items = filterItems(items, word);
  return items.length > 0 ? { start: from, items } : null;
}
