import { describe, expect, it } from 'vitest';
import type { Body } from '../../model/types';
import { convertBody, type BodyType } from './convertBody';

const json: Body = { type: 'json', content: '{"query":"{ me { id } }","variables":{"id":1}}' };
const raw: Body = { type: 'raw', content: '<a/>', content_type: 'application/xml' };
const form: Body = { type: 'formUrlEncoded', fields: [{ key: 'a', value: '1', enabled: false }] };
const multipart: Body = { type: 'multipart', fields: [{ key: 't', value: 'text', isFile: false }, { key: 'f', value: '/tmp/x.png', isFile: true }] };
const graphql: Body = { type: 'graphql', query: '{ me { id } }', variables: '{}', operationName: 'Me' };
const none: Body = { type: 'none' };

describe('convertBody', () => {
  it.each([
    ['json to raw keeps the text as text/plain', json, 'raw', { type: 'raw', content: json.content, content_type: 'text/plain' }],
    ['raw to json keeps the text', raw, 'json', { type: 'json', content: '<a/>' }],
    ['graphql to json gives the query alone', graphql, 'json', { type: 'json', content: '{ me { id } }' }],
    ['graphql to raw gives the query', graphql, 'raw', { type: 'raw', content: '{ me { id } }', content_type: 'text/plain' }],
    ['form to json gives empty content', form, 'json', { type: 'json', content: '' }],
    ['multipart to json gives empty content', multipart, 'json', { type: 'json', content: '' }],
    ['anything to none', json, 'none', { type: 'none' }],
    ['multipart to form keeps the text rows only', multipart, 'formUrlEncoded', { type: 'formUrlEncoded', fields: [{ key: 't', value: 'text' }] }],
    ['form to multipart marks every row as text', form, 'multipart', { type: 'multipart', fields: [{ key: 'a', value: '1', enabled: false, isFile: false }] }],
    ['json to form has no rows', json, 'formUrlEncoded', { type: 'formUrlEncoded', fields: [] }],
    ['raw to multipart has no rows', raw, 'multipart', { type: 'multipart', fields: [] }],
    ['none to json is empty', none, 'json', { type: 'json', content: '' }],
    ['json with query and variables to graphql', json, 'graphql', { type: 'graphql', query: '{ me { id } }', variables: '{\n  "id": 1\n}', operationName: null }],
    ['json without a string query to graphql is empty', { type: 'json', content: '{"query":1}' }, 'graphql', { type: 'graphql', query: '', variables: '', operationName: null }],
    ['text that does not parse to graphql is empty', { type: 'raw', content: 'query { me }' }, 'graphql', { type: 'graphql', query: '', variables: '', operationName: null }],
    ['a JSON array to graphql is empty', { type: 'json', content: '[{"query":"x"}]' }, 'graphql', { type: 'graphql', query: '', variables: '', operationName: null }],
    ['form to graphql is empty', form, 'graphql', { type: 'graphql', query: '', variables: '', operationName: null }],
  ] as Array<[string, Body, BodyType, Body]>)('%s', (_name, body, type, expected) => {
    expect(convertBody(body, type)).toEqual(expected);
  });

  it.each([
    ['absent', '{"query":"q"}', ''],
    ['null', '{"query":"q","variables":null}', ''],
    ['false', '{"query":"q","variables":false}', ''],
    ['0', '{"query":"q","variables":0}', ''],
    ['empty text', '{"query":"q","variables":""}', ''],
    ['an empty object', '{"query":"q","variables":{}}', '{}'],
    ['a number', '{"query":"q","variables":5}', '5'],
  ])('graphql variables when the member is %s', (_name, content, variables) => {
    expect(convertBody({ type: 'json', content }, 'graphql')).toMatchObject({ query: 'q', variables });
  });
});
