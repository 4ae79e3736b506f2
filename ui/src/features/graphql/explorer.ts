// What the schema explorer adds to a query: a whole operation when the query is blank, else the
// field's selection at the last caret; the placeholder values of the variables it declares; and
// the search over types and fields.
import {
  getNamedType,
  isEnumType,
  isInputObjectType,
  isInterfaceType,
  isLeafType,
  isListType,
  isNonNullType,
  isObjectType,
  isUnionType,
  type GraphQLField,
  type GraphQLInputType,
  type GraphQLNamedType,
  type GraphQLSchema,
} from 'graphql';
import { isRequired } from './completion';

export type RootKind = 'query' | 'mutation' | 'subscription';
type Field = GraphQLField<unknown, unknown>;

/** At most this many fields of a type are selected for it. */
const SELECTED_FIELDS = 8;
/** Input objects deeper than this give an empty object as placeholder. */
const PLACEHOLDER_DEPTH = 3;
/** The search stops after the type at which more hits than this were found. */
export const SEARCH_LIMIT = 80;

const NOTABLE = /name|title|email|status|code/i;

/** The selection of a type: __typename for a union; for an object or interface its plain fields. */
export function typeSelection(type: GraphQLNamedType): string[] {
  if (isUnionType(type)) return ['__typename'];
  if (!isObjectType(type) && !isInterfaceType(type)) return [];
  const plain = Object.values(type.getFields()).filter(
    (f) => isLeafType(getNamedType(f.type)) && !f.args.some(isRequired) && f.deprecationReason == null,
  );
  const id = plain.filter((f) => f.name === 'id');
  const notable = plain.filter((f) => f.name !== 'id' && NOTABLE.test(f.name));
  const rest = plain.filter((f) => f.name !== 'id' && !NOTABLE.test(f.name));
  const chosen = [...id, ...notable, ...rest].slice(0, SELECTED_FIELDS).map((f) => f.name);
  return chosen.length > 0 ? chosen : ['__typename'];
}

/** The field with its arguments and selection, its lines indented by `indent` after the first. */
function fieldText(field: Field, args: string, indent: string): string {
  let text = field.name + (args ? `(${args})` : '');
  const inner = getNamedType(field.type);
  const selection = typeSelection(inner);
  if (selection.length > 0) text += ` {\n${selection.map((s) => `${indent}  ${s}\n`).join('')}${indent}}`;
  return text;
}

/** The placeholder value of an input type, as a JSON value. */
export function placeholderValue(type: GraphQLInputType, depth = 0): unknown {
  if (isNonNullType(type)) return placeholderValue(type.ofType as GraphQLInputType, depth);
  if (isListType(type)) return [placeholderValue(type.ofType as GraphQLInputType, depth)];
  if (isEnumType(type)) return type.getValues()[0]?.name ?? '';
  if (isInputObjectType(type)) {
    if (depth >= PLACEHOLDER_DEPTH) return {};
    const out: Record<string, unknown> = {};
    for (const f of Object.values(type.getFields())) if (isRequired(f)) out[f.name] = placeholderValue(f.type, depth + 1);
    return out;
  }
  if (type.name === 'Int' || type.name === 'Float') return 0;
  if (type.name === 'Boolean') return false;
  return '';
}

/** A blank query becomes an operation holding the root field; required arguments become variables. */
export function buildOperation(kind: RootKind, field: Field, variables: string): { query: string; variables: string } {
  const required = field.args.filter(isRequired);
  const name = field.name.charAt(0).toUpperCase() + field.name.slice(1);
  const defs = required.length > 0 ? `(${required.map((a) => `$${a.name}: ${String(a.type)}`).join(', ')})` : '';
  const args = required.map((a) => `${a.name}: $${a.name}`).join(', ');
  const query = `${kind} ${name}${defs} {\n  ${fieldText(field, args, '  ')}\n}\n`;
  if (required.length === 0) return { query, variables };
  const values = Object.fromEntries(required.map((a) => [a.name, placeholderValue(a.type)]));
  return { query, variables: JSON.stringify(values, null, 2) };
}

/**
 * The field's selection with empty required arguments inserted at `caret`: on a new line with
 * that line's indent unless the text before it is blank or ends with white space.
 */
export function insertField(query: string, caret: number, field: Field): { query: string; caret: number } {
  const at = Math.max(0, Math.min(caret, query.length));
  const before = query.slice(0, at);
  const lineStart = before.lastIndexOf('\n') + 1;
  const indent = /^[ \t]*/.exec(before.slice(lineStart))?.[0] ?? '';
  const args = field.args.filter(isRequired).map((a) => `${a.name}: `).join(', ');
  const text = fieldText(field, args, indent);
  const lead = before.trim() === '' || /\s$/.test(before) ? '' : `\n${indent}`;
  const inserted = lead + text;
  return { query: before + inserted + query.slice(at), caret: at + inserted.length };
}

export type SearchHit = { type: GraphQLNamedType; field: null } | { type: GraphQLNamedType; field: string };

/** Types whose name contains the text, and fields of object, interface and input types whose name does. */
export function searchSchema(schema: GraphQLSchema, text: string): SearchHit[] {
  const needle = text.trim().toLowerCase();
  const hits: SearchHit[] = [];
  if (needle === '') return hits;
  for (const type of Object.values(schema.getTypeMap())) {
    if (type.name.startsWith('__')) continue;
    if (type.name.toLowerCase().includes(needle)) hits.push({ type, field: null });
    if (isObjectType(type) || isInterfaceType(type) || isInputObjectType(type)) {
      for (const name of Object.keys(type.getFields())) if (name.toLowerCase().includes(needle)) hits.push({ type, field: name });
    }
    if (hits.length > SEARCH_LIMIT) break;
  }
  return hits;
}

/** The number of types, those whose names begin "__" not counted. */
export function typeCount(schema: GraphQLSchema): number {
  return Object.keys(schema.getTypeMap()).filter((n) => !n.startsWith('__')).length;
}

/** The kind word of a type view. */
export function kindWord(type: GraphQLNamedType): string {
  if (isObjectType(type)) return 'type';
  if (isInterfaceType(type)) return 'interface';
  if (isUnionType(type)) return 'union';
  if (isEnumType(type)) return 'enum';
  if (isInputObjectType(type)) return 'input';
  return 'scalar';
}

/** The named operations of a query, in order; none when it does not parse as far as its headers. */
export function operationNames(query: string): string[] {
  const names: string[] = [];
  // Operation headers at the top level only: braces are counted, strings and comments skipped.
  let depth = 0;
  const re = /#[^\n]*|"""[\s\S]*?"""|"(?:\\.|[^"\\\n])*"|[{}]|\b(query|mutation|subscription)\s+([_A-Za-z][_0-9A-Za-z]*)/g;
  for (const m of query.matchAll(re)) {
    if (m[0] === '{') depth += 1;
    else if (m[0] === '}') depth = Math.max(0, depth - 1);
    else if (m[2] && depth === 0) names.push(m[2]);
  }
  return names;
}
