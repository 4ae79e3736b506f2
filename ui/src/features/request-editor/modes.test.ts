import { describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import type { HttpRequest } from '../../model/types';
import { editorMode, methodIsListed, shownTab, tabLabel, typedUrl, type EditorMode, type TabId } from './modes';

const on = (key: string, value = '') => ({ key, value, enabled: true });
const off = (key: string, value = '') => ({ key, value, enabled: false });

describe('typedUrl', () => {
  const base = newRequest({ method: 'GET', url: 'https://a.test', params: [on('x', '1'), off('keep', 'me')] });
  it.each([
    ['the query becomes the enabled rows, disabled ones stay after', 'http', 'https://a.test/p?q=1&flag', { method: 'GET', url: 'https://a.test/p', params: [on('q', '1'), on('flag'), off('keep', 'me')] }],
    ['deleting the query keeps only the disabled rows', 'http', 'https://a.test', { url: 'https://a.test', params: [off('keep', 'me')] }],
    ['a fragment never reaches the stored URL', 'http', 'https://a.test/p?q=1#top', { url: 'https://a.test/p', params: [on('q', '1'), off('keep', 'me')] }],
    ['wss:// switches to WebSocket and keeps the query rows', 'http', '  WSS://echo.test/socket?room=1', { method: 'WS', url: '  WSS://echo.test/socket', params: [on('room', '1'), off('keep', 'me')] }],
    ['ws:// switches too', 'http', 'ws://echo.test', { method: 'WS', url: 'ws://echo.test' }],
    ['http:// in WebSocket mode keeps the mode', 'ws', 'http://echo.test', { method: 'GET', url: 'http://echo.test' }],
    ['grpcs:// switches to gRPC, empties the params and fills the settings', 'http', 'grpcs://api.test:443?x=1', {
      method: 'GRPC', url: 'grpcs://api.test:443?x=1', params: [],
      grpc: { service: '', method: '', message: '', source: 'reflection', protoFiles: [], importPaths: [], saved: [] },
    }],
    ['in gRPC mode the text is kept as typed', 'grpc', 'localhost:50051?a=1', { url: 'localhost:50051?a=1', params: [] }],
  ] as Array<[string, EditorMode, string, Partial<HttpRequest>]>)('%s', (_name, mode, text, expected) => {
    expect(typedUrl(base, text, mode)).toMatchObject(expected);
  });

  it('keeps gRPC settings the request already has', () => {
    const r = newRequest({ grpc: { service: 'pkg.Svc', source: 'proto', protoFiles: ['/a.proto'] } });
    expect(typedUrl(r, 'grpc://h:1', 'http').grpc).toEqual({ service: 'pkg.Svc', method: '', message: '', source: 'proto', protoFiles: ['/a.proto'], importPaths: [], saved: [] });
  });
});

describe('shownTab', () => {
  it.each([
    ['body', 'ws', 'message'],
    ['body', 'http', 'body'],
    ['examples', 'grpc', 'message'],
    ['message', 'http', 'params'],
    ['schema', 'http', 'params'],
    ['schema', 'ws', 'message'],
    ['headers', 'grpc', 'headers'],
    ['params', 'grpc', 'message'],
    ['params', 'ws', 'params'],
    ['vars', 'ws', 'message'],
  ] as Array<[TabId, EditorMode, TabId]>)('%s in %s mode shows %s', (chosen, mode, shown) => {
    expect(shownTab(chosen, mode)).toBe(shown);
  });
});

describe('method', () => {
  it.each([
    ['GET', 'http', true],
    ['get', 'http', false],
    ['PROPFIND', 'http', false],
    ['ws', 'ws', true],
    ['Grpc', 'grpc', true],
  ] as Array<[string, EditorMode, boolean]>)('%s is %s mode, listed %s', (method, mode, listed) => {
    expect([editorMode(method), methodIsListed(method)]).toEqual([mode, listed]);
  });
});

describe('tabLabel', () => {
  const r = newRequest({
    params: [on('a'), on(''), off('b')],
    headers: [on('Accept', 'x'), on('X', 'y')],
    body: { type: 'json', content: '' },
    auth: { type: 'bearer' },
    extract: [{ variable: 'id', enabled: true }, { variable: '', enabled: true }, { variable: 'x', enabled: false }],
    assertions: [{ op: 'eq' }, { op: 'eq', enabled: false }],
    examples: [],
    description: '  \n ',
    grpc: { source: 'proto' },
  });
  it.each([
    ['params', 'http', 'Params (1)'],
    ['headers', 'http', 'Headers (2)'],
    ['headers', 'grpc', 'Metadata (2)'],
    ['body', 'http', 'Body •'],
    ['auth', 'http', 'Auth •'],
    ['vars', 'http', 'Vars (1)'],
    ['tests', 'http', 'Tests (1)'],
    ['examples', 'http', 'Examples'],
    ['docs', 'http', 'Docs'],
    ['schema', 'grpc', 'Schema · proto'],
  ] as Array<[TabId, EditorMode, string]>)('%s in %s mode reads %s', (id, mode, label) => {
    expect(tabLabel(id, r, mode)).toBe(label);
  });

  it.each([
    [{ auth: { type: 'inherit' } }, 'auth', 'Auth'],
    [{ auth: { type: 'none' } }, 'auth', 'Auth'],
    [{ body: { type: 'none' } }, 'body', 'Body'],
    [{ description: 'text' }, 'docs', 'Docs •'],
    [{ grpc: undefined }, 'schema', 'Schema'],
  ] as Array<[Partial<HttpRequest>, TabId, string]>)('without a mark: %j', (fields, id, label) => {
    expect(tabLabel(id, newRequest(fields), 'grpc')).toBe(label);
  });
});
