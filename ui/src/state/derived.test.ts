import { describe, expect, it } from 'vitest';
import { newRequest, defaultWorkspace } from '../model/model';
import type { Workspace } from '../model/types';
import { emptyBearerNote, endpointText, hostOf, inCollection, tabContext, unresolvedNames, variableSources } from './derived';
import { newTab } from '../model/tab';

describe('endpointText', () => {
  const vars = { host: 'api.test', empty: '' };
  it.each([
    ['GET', 'https://{{host}}/x?{{ missing }}', 'https://api.test/x?{{ missing }}'],
    ['GET', '{{ host }}/{{empty}}', 'api.test/'],
    ['GET', ' {{host}} ', ' api.test '],
    ['grpc', ' {{host}}:50051 ', 'api.test:50051'],
    ['GET', '{{a b}}', '{{a b}}'],
  ])('%s %j gives %j', (method, url, text) => {
    expect(endpointText(newRequest({ method, url }), vars)).toBe(text);
  });
});

describe('hostOf', () => {
  it.each([
    ['https://API.Example.com:8443/p', {}, 'api.example.com'],
    ['{{ base }}/users', { base: 'Local.Test:3000' }, 'local.test'],
    ['WSS://Sock.Test', {}, 'sock.test'],
    ['http://', {}, undefined],
    ['http://a b/', {}, undefined],
  ])('%j gives %s', (url, vars, host) => {
    expect(hostOf(url, vars)).toBe(host);
  });
});

describe('variables in effect', () => {
  it('lets the environment beat the collection and the runtime values beat both', () => {
    const collection = { id: 'c', name: 'Shop', requests: [], variables: [{ key: 'a', value: 'c' }, { key: 'b', value: 'c' }, { key: 'secret:k', value: 's' }] };
    const env = { id: 'e', name: 'Dev', variables: [{ key: 'b', value: 'e' }, { key: 'c', value: 'e' }] };
    expect(variableSources(collection, env, { c: 'r' })).toEqual({
      a: { value: 'c', source: 'collection', sourceName: 'Shop' },
      'secret:k': { value: 's', source: 'collection', sourceName: 'Shop' },
      b: { value: 'e', source: 'environment', sourceName: 'Dev' },
      c: { value: 'r', source: 'runtime' },
    });
  });
});

describe('tabContext', () => {
  it('inherits through the stored copy’s folder, never the tab’s own folderId', () => {
    const stored = newRequest({ id: 'r', folderId: 'f' });
    const workspace: Workspace = {
      ...defaultWorkspace(),
      collections: [{
        id: 'c', name: 'Shop', requests: [stored], auth: { type: 'none' },
        folders: [
          { id: 'f', name: 'Auth', parentId: null, auth: { type: 'bearer', token: '{{tok}}' }, headers: [] },
          { id: 'g', name: 'Open', parentId: null, auth: { type: 'none' }, headers: [] },
        ],
      }],
    };
    const tab = { ...newTab({ ...stored, folderId: 'g', url: '{{base}}/me' }, { collectionId: 'c', requestId: 'r' }) };
    const ctx = tabContext(workspace, tab, { base: 'http://h' });
    expect(ctx.effective.auth).toEqual({ type: 'bearer', token: '{{tok}}' });
    expect(ctx.effective.folderId).toBe('f');
    expect(ctx.inherited.authFrom).toBe('folder “Auth”');
    expect(ctx.endpoint).toBe('http://h/me');
  });
});

describe('inCollection', () => {
  const workspace: Workspace = {
    ...defaultWorkspace(),
    collections: [
      { id: 'kept', name: 'Kept', requests: [], folders: [], auth: { type: 'none' } },
      { id: 'disk', name: 'Disk', requests: [], folders: [], auth: { type: 'none' }, path: '/home/u/api' },
    ],
  };
  it.each([
    ['a tab outside any collection', null, {}],
    ['a collection kept in the app', { collectionId: 'kept', requestId: 'r' }, { collectionId: 'kept' }],
    ['a collection folder', { collectionId: 'disk', requestId: 'r' }, { collectionId: 'disk', collectionPath: '/home/u/api' }],
  ])('%s', (_name, source, expected) => {
    expect(inCollection(workspace, newTab(newRequest(), source))).toEqual(expected);
  });
});

describe('emptyBearerNote', () => {
  it.each([
    ['an empty {{token}}', '{{token}}', { token: '' }, '{{token}} is empty: the request went out with “Authorization: Bearer ” and no token.'],
    ['blanks around it', ' {{ token }} ', { token: '' }, '{{token}} is empty: the request went out with “Authorization: Bearer ” and no token.'],
    ['two empty ones', '{{a}}{{b}}', { a: '', b: ' ' }, '{{a}}, {{b}} are empty: the request went out with “Authorization: Bearer ” and no token.'],
    ['a token with a value', '{{token}}', { token: 't' }, null],
    ['a missing one (its own note)', '{{token}}', {}, null],
    ['a typed token', 'abc', {}, null],
  ])('%s', (_n, token, variables, note) => {
    expect(emptyBearerNote(newRequest({ auth: { type: 'bearer', token } }), variables)).toBe(note);
  });
});

describe('unresolvedNames', () => {
  it('names each reference a send leaves as typed once, from every field it substitutes, and none from what it leaves out', () => {
    const request = newRequest({
      url: '{{base}}/users/{{ id }}?t={{$timestamp}}',
      params: [{ key: 'q', value: '{{query}}', enabled: true }, { key: 'off', value: '{{disabled}}', enabled: false }],
      headers: [{ key: 'X-Key', value: '{{secret:myKey}}', enabled: true }, { key: 'X-Base', value: '{{base}}', enabled: true }],
      body: { type: 'json', content: '{"a":"{{bodyVar}}"}' },
      auth: { type: 'bearer', token: '{{token}}' },
      description: '{{notSent}}',
    });
    expect(unresolvedNames(request, { id: '7', token: 't' })).toEqual(['base', 'query', 'secret:myKey', 'bodyVar']);
  });

  it('is empty when every reference has a value', () => {
    expect(unresolvedNames(newRequest({ url: 'http://h/{{p}}' }), { p: 'x' })).toEqual([]);
  });
});
