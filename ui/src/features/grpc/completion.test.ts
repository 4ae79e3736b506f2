import { describe, expect, it } from 'vitest';
import { acceptItem } from '../../ui-kit/code';
import { fieldInsertText, messageCompletion } from './completion';
import { SCHEMA } from './fixtures';
import type { FieldDescription } from '../../model/grpc';

/** "|" marks the caret. */
function at(text: string) {
  const caret = text.indexOf('|');
  return { text: text.replace('|', ''), caret };
}
const complete = (marked: string, input = 'demo.User') => {
  const { text, caret } = at(marked);
  return messageCompletion(SCHEMA, input, text, caret);
};
const labels = (marked: string, input?: string) => complete(marked, input)?.items.map((i) => i.label) ?? null;

const USER_FIELDS = ['name', 'age', 'role', 'email', 'phone', 'tags', 'labels', 'address', 'friends', 'active', 'displayName', 'created', 'pets'];

describe('messageCompletion', () => {
  it.each([
    ['the fields of the input type after "{"', '{|', USER_FIELDS],
    ['labels that begin with the typed part first', '{ a|', ['age', 'address', 'active', 'name', 'email', 'tags', 'labels', 'displayName', 'created']],
    ['keys already written are not offered again', '{"name": "x", "age": 1, |', USER_FIELDS.filter((f) => f !== 'name' && f !== 'age')],
    ['the field being typed stays', '{"name": "x", "name|', ['name', 'displayName']],
    ['the fields of a nested message', '{"address": {|', ['city', 'zip']],
    ['the fields of the elements of a repeated message', '{"friends": [{"name": "a"}, {|', USER_FIELDS],
    ['nothing inside a map value object', '{"labels": {|', null],
    ['the fields of a map value message', '{"pets": {"rex": {|', ['city', 'zip']],
    ['enum values after a key and ": "', '{"role": |', ['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST']],
    ['enum values inside the opened string, filtered', '{"role": "AD|', ['ADMIN']],
    ['enum values of a map value', '{"labels": {"k": |', ['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST']],
    ['true and false for a bool', '{"active": |', ['true', 'false']],
    ['no bool values inside a string', '{"active": "|', null],
    ['a key in snake_case finds its field', '{"display_name": "x", "role": "|', ['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST']],
    ['nothing for a repeated field written without its array', '{"tags": |', null],
    ['nothing for a string value', '{"name": |', null],
    ['nothing after the top object closed', '{}|', null],
    ['nothing before any object', '|', null],
    ['brackets inside strings do not count', '{"name": "{[", |', USER_FIELDS.filter((f) => f !== 'name')],
  ])('%s', (_n, marked, want) => expect(labels(marked)).toEqual(want));

  it('is nothing without a schema or an input type', () => {
    expect(messageCompletion(null, 'demo.User', '{', 1)).toBeNull();
    expect(messageCompletion(SCHEMA, undefined, '{', 1)).toBeNull();
    expect(messageCompletion(SCHEMA, 'demo.Missing', '{', 1)).toBeNull();
  });

  it('describes fields with their type, repetition and oneof, and badges their kind', () => {
    const items = complete('{|')!.items;
    const by = (label: string) => items.find((i) => i.label === label)!;
    expect(by('tags')).toMatchObject({ detail: 'repeated string', kind: 'field' });
    expect(by('email')).toMatchObject({ detail: 'string · oneof contact', kind: 'field' });
    expect(by('address')).toMatchObject({ detail: 'demo.Address', kind: 'message' });
    expect(by('role')).toMatchObject({ detail: 'enum demo.Role', kind: 'enum' });
    expect(by('labels').detail).toBe('map<string, enum demo.Role>');
  });

  it('marks the other field of a oneof once one is written', () => {
    const items = complete('{"email": "a@b", |')!.items;
    expect(items.find((i) => i.label === 'phone')?.kind).toBe('oneof set');
    expect(items.find((i) => i.label === 'name')?.kind).toBe('field');
  });

  it.each([
    ['a string field: caret between the quotes', '{|', 'name', '{"name": "|"'],
    ['an int32 field: caret before the 0', '{|', 'age', '{"age": |0'],
    ['an enum field: its first value', '{|', 'role', '{"role": "|ROLE_UNSPECIFIED"'],
    ['an enum value replaces the opening quote and leaves one closing quote', '{"role": "AD|"}', 'ADMIN', '{"role": "ADMIN"|}'],
    ['a typed key is replaced with its quote', '{"na|', 'name', '{"name": "|"'],
  ])('accepting: %s', (_n, marked, label, want) => {
    const { text, caret } = at(marked);
    const answer = messageCompletion(SCHEMA, 'demo.User', text, caret)!;
    const edit = acceptItem(text, caret, answer.start, answer.items.find((i) => i.label === label)!);
    expect(edit.value.slice(0, edit.caret) + '|' + edit.value.slice(edit.caret)).toBe(want);
  });
});

describe('fieldInsertText', () => {
  const f = (patch: Partial<FieldDescription>): FieldDescription => ({ name: 'f', type: 'string', repeated: false, map: false, ...patch });
  it.each([
    ['a map', f({ map: true, type: 'map<string, int32>' }), '{}', 1],
    ['a repeated enum', f({ repeated: true, values: ['A'] }), '[]', 1],
    ['an enum', f({ type: 'enum E', values: ['A', 'B'] }), '"A"', 1],
    ['a timestamp', f({ type: 'google.protobuf.Timestamp', message: 'google.protobuf.Timestamp' }), '"1970-01-01T00:00:00Z"', 1],
    ['a Value', f({ type: 'google.protobuf.Value', message: 'google.protobuf.Value' }), 'null', 0],
    ['a BoolValue', f({ type: 'google.protobuf.BoolValue', message: 'google.protobuf.BoolValue' }), 'false', 0],
    ['another message', f({ type: 'demo.Address', message: 'demo.Address' }), '{}', 1],
    ['bytes', f({ type: 'bytes' }), '""', 1],
    ['bool', f({ type: 'bool' }), 'false', 0],
    ['sfixed64', f({ type: 'sfixed64' }), '"0"', 1],
    ['double', f({ type: 'double' }), '0', 0],
  ])('%s', (_n, field, text, caret) => expect(fieldInsertText(field)).toEqual({ text, caret }));
});
