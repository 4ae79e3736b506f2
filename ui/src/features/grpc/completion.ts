// Completion of a request message at the caret: the JSON before the caret is scanned for the
// object or array the caret stands in, and the schema offers that message's fields, an enum's
// values or true and false.
import type { FieldDescription, SchemaDescription } from '../../model/grpc';
import { filterItems, type AssistCompletion, type AssistItem } from '../../ui-kit/code';

interface ObjectFrame {
  kind: 'object';
  message: string | undefined;
  /** The map field whose value object this is. */
  mapValue: FieldDescription | undefined;
  key: string | undefined;
  expectKey: boolean;
  used: Set<string>;
}

interface ArrayFrame {
  kind: 'array';
  item: FieldDescription | undefined;
}

type Frame = ObjectFrame | ArrayFrame;

/** What a field's value starts as, and where the caret goes inside it. */
export interface InsertText {
  text: string;
  caret: number;
}

export const WELL_KNOWN_INSERTS: Readonly<Record<string, InsertText>> = {
  'google.protobuf.Timestamp': { text: '"1970-01-01T00:00:00Z"', caret: 1 },
  'google.protobuf.Duration': { text: '"1s"', caret: 1 },
  'google.protobuf.StringValue': { text: '""', caret: 1 },
  'google.protobuf.BoolValue': { text: 'false', caret: 0 },
  'google.protobuf.Int32Value': { text: '0', caret: 0 },
  'google.protobuf.Int64Value': { text: '"0"', caret: 1 },
  'google.protobuf.DoubleValue': { text: '0', caret: 0 },
  'google.protobuf.FieldMask': { text: '""', caret: 1 },
  'google.protobuf.Value': { text: 'null', caret: 0 },
};

const INT64 = new Set(['int64', 'uint64', 'sint64', 'fixed64', 'sfixed64']);

export function fieldInsertText(f: FieldDescription): InsertText {
  if (f.map) return { text: '{}', caret: 1 };
  if (f.repeated) return { text: '[]', caret: 1 };
  if (f.values && f.values.length > 0) return { text: `"${f.values[0]}"`, caret: 1 };
  if (f.message !== undefined) return WELL_KNOWN_INSERTS[f.message] ?? { text: '{}', caret: 1 };
  if (f.type === 'string' || f.type === 'bytes') return { text: '""', caret: 1 };
  if (f.type === 'bool') return { text: 'false', caret: 0 };
  if (INT64.has(f.type)) return { text: '"0"', caret: 1 };
  return { text: '0', caret: 0 };
}

const snakeCase = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

function fieldsOf(schema: SchemaDescription, message: string | undefined): FieldDescription[] {
  if (message === undefined) return [];
  const list = Object.prototype.hasOwnProperty.call(schema.messages, message) ? schema.messages[message] : undefined;
  return Array.isArray(list) ? list : [];
}

/** The field whose value is being written in an object frame; keys in proto (snake_case) form count too. */
function fieldForKey(schema: SchemaDescription, frame: ObjectFrame): FieldDescription | undefined {
  if (frame.mapValue) return { ...frame.mapValue, map: false, repeated: false };
  const key = frame.key;
  if (key === undefined) return undefined;
  return fieldsOf(schema, frame.message).find((f) => f.name === key || snakeCase(f.name) === key);
}

const objectFrame = (message: string | undefined, mapValue?: FieldDescription): ObjectFrame => ({
  kind: 'object', message, mapValue, key: undefined, expectKey: true, used: new Set(),
});

/** Where the caret stands: the frames open before it, and the opening quote of an unfinished string. */
function scan(schema: SchemaDescription, input: string, text: string, caret: number): { stack: Frame[]; stringAt: number | null } {
  const stack: Frame[] = [];
  const top = () => stack[stack.length - 1];
  for (let i = 0; i < caret; i++) {
    const ch = text[i];
    if (ch === '"') {
      let j = i + 1;
      while (j < caret && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      if (j >= caret) return { stack, stringAt: i };
      const frame = top();
      if (frame?.kind === 'object' && frame.expectKey) {
        frame.key = text.slice(i + 1, j);
        frame.used.add(frame.key);
      }
      i = j;
      continue;
    }
    const frame = top();
    switch (ch) {
      case '{':
        if (!frame) stack.push(objectFrame(input));
        else if (frame.kind === 'object') {
          const field = fieldForKey(schema, frame);
          stack.push(field?.map ? objectFrame(undefined, field) : objectFrame(field?.message));
        } else stack.push(objectFrame(frame.item?.message));
        break;
      case '[':
        stack.push({ kind: 'array', item: frame?.kind === 'object' ? fieldForKey(schema, frame) : undefined });
        break;
      case '}':
      case ']':
        stack.pop();
        break;
      case ':':
        if (frame?.kind === 'object') frame.expectKey = false;
        break;
      case ',':
        if (frame?.kind === 'object') {
          frame.expectKey = true;
          frame.key = undefined;
        }
        break;
    }
  }
  return { stack, stringAt: null };
}

function keyItems(schema: SchemaDescription, frame: ObjectFrame, typed: string): AssistItem[] {
  const fields = fieldsOf(schema, frame.message);
  return fields
    .filter((f) => !frame.used.has(f.name) || f.name === typed)
    .map((f) => {
      const value = fieldInsertText(f);
      const head = `"${f.name}": `;
      const otherSet = f.oneof !== undefined && fields.some((g) => g !== f && g.oneof === f.oneof && frame.used.has(g.name));
      const kind = otherSet ? 'oneof set' : f.message !== undefined && !f.map ? 'message' : f.values && f.values.length > 0 ? 'enum' : 'field';
      return {
        label: f.name,
        detail: `${f.repeated && !f.map ? 'repeated ' : ''}${f.type}${f.oneof !== undefined ? ` · oneof ${f.oneof}` : ''}`,
        kind,
        insert: head + value.text,
        caret: head.length + value.caret,
      };
    });
}

function valueItems(field: FieldDescription, inString: boolean): AssistItem[] {
  if (field.values && field.values.length > 0) {
    const detail = field.type.replace(/^enum /, '');
    return field.values.map((v) => ({ label: v, kind: 'enum', insert: `"${v}"`, detail }));
  }
  if (field.type === 'bool' && !inString)
    return ['true', 'false'].map((v) => ({ label: v, kind: 'value', insert: v }));
  return [];
}

/** The completion of a request message of type `input` at `caret`, or nothing. */
export function messageCompletion(
  schema: SchemaDescription | null | undefined,
  input: string | null | undefined,
  text: string,
  caret: number,
): AssistCompletion | null {
  if (!schema || !input) return null;
  const { stack, stringAt } = scan(schema, input, text, caret);
  const frame = stack[stack.length - 1];
  if (!frame) return null;
  const inString = stringAt !== null;
  const typed = inString ? text.slice(stringAt + 1, caret) : /[A-Za-z0-9_]*$/.exec(text.slice(0, caret))![0];
  const start = inString ? stringAt : caret - typed.length;
  let items: AssistItem[];
  if (frame.kind === 'object' && frame.expectKey) {
    if (frame.mapValue) return null;
    items = keyItems(schema, frame, typed);
  } else {
    let field: FieldDescription | undefined;
    if (frame.kind === 'object') {
      field = fieldForKey(schema, frame);
      // A repeated field written straight into the object needs its array first.
      if (field && !frame.mapValue && (field.repeated || field.map)) field = undefined;
    } else field = frame.item ? { ...frame.item, repeated: false, map: false } : undefined;
    items = field ? valueItems(field, inString) : [];
  }
  const shown = filterItems(items, typed);
  return shown.length > 0 ? { start, items: shown } : null;
}
