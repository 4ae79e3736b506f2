import { describe, expect, it } from 'vitest';
import {
  blankRow, defaultWorkspace, displayName, environmentValues, fileNameBase, formatSize, historyStatusText, newCollection,
  newFolder, newId, newRequest,
} from './model';
import { applyUrl, isCurlCommand, joinUrl, splitUrl } from './url';

const row = (key: string, value: string, enabled?: boolean) => (enabled === undefined ? { key, value } : { key, value, enabled });

describe('constructors', () => {
  it('makes the default workspace with the default send options', () => {
    expect(defaultWorkspace()).toEqual({
      version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null,
      options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
    });
  });

  it('lays the given fields over a new request', () => {
    const r = newRequest({ method: 'WS', url: 'ws://x' });
    expect(r).toMatchObject({ name: '', method: 'WS', url: 'ws://x', params: [], headers: [], body: { type: 'none' }, auth: { type: 'inherit' } });
  });

  it('gives every record a fresh version-4 id', () => {
    const ids = [newId(), newRequest().id, newCollection('c').id, newFolder('f', null).id];
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(ids.length);
    expect(newFolder('f', 'p')).toMatchObject({ parentId: 'p', auth: { type: 'inherit' }, headers: [] });
    expect(blankRow()).toEqual({ key: '', value: '', enabled: true });
  });
});

describe('splitUrl / joinUrl / applyUrl', () => {
  it('splits the query into rows and drops the fragment', () => {
    expect(splitUrl('/p?a=1&&b&c=x=y#f')).toEqual({
      url: '/p',
      params: [row('a', '1', true), row('b', '', true), row('c', 'x=y', true)],
    });
    expect(splitUrl('https://h/a%20b#x?y')).toEqual({ url: 'https://h/a%20b', params: [] });
  });

  it('decodes the escapes of the query syntax and keeps other escapes and references as written', () => {
    expect(splitUrl('/p?q=a%20b%26c&k%3D1=%25%41%C3%A9&t={{ tok&en }}%23')).toEqual({
      url: '/p',
      params: [row('q', 'a b&c', true), row('k=1', '%%41%C3%A9', true), row('t', '{{ tok&en }}#', true)],
    });
  });

  it.each([
    ['appends to a URL that has a query', '/p?x=1', [row('k', '', true)], '/p?x=1&k'],
    ['leaves the URL alone with only disabled rows', '/p?x=1', [row('k', 'v', false)], '/p?x=1'],
    ['skips rows without a key', '/p', [row('', 'v'), row('a', 'b')], '/p?a=b'],
    ['escapes what the query syntax needs', '/p', [row('q', 'a b&c'), row('k=', '100%#=')], '/p?q=a%20b%26c&k%3D=100%25%23%3D'],
    ['keeps escapes and references as written', '/p', [row('q', '%41{{ ab }}é')], '/p?q=%41{{ ab }}é'],
    ['writes a plus as %2B, since a raw one reads as a space', '/p', [row('q', 'a+b')], '/p?q=a%2Bb'],
  ])('joinUrl %s', (_name, url, rows, text) => {
    expect(joinUrl(url, rows)).toBe(text);
  });

  it('applyUrl replaces the enabled rows and keeps the disabled ones after them', () => {
    const r = newRequest({ params: [row('old', '1', true), row('off', '2', false)] });
    expect(applyUrl(r, 'http://h/x?n=3')).toMatchObject({ url: 'http://h/x', params: [row('n', '3', true), row('off', '2', false)] });
  });

  it.each([
    ['a key in the path keeps the rows', 'http://h/y?a=1', true],
    ['a new value', 'http://h/x?a=2', false],
    ['a new row', 'http://h/x?a=1&b', false],
    ['a row gone', 'http://h/x', false],
  ])('applyUrl after %s: the same rows %s', (_name, text, same) => {
    const r = newRequest({ url: 'http://h/x', params: [row('a', '1', true), row('off', '2', false)] });
    const next = applyUrl(r, text);
    expect(next.params === r.params).toBe(same);
    expect(joinUrl(next.url, next.params)).toBe(text);
  });

  it.each([
    ['curl http://x', true], ['  CURL.exe -X POST', true], ['curl\thttp://x', true],
    ['curl', false], ['curly http://x', false], ['xcurl http://x', false],
  ])('isCurlCommand(%j) is %s', (text, yes) => {
    expect(isCurlCommand(text)).toBe(yes);
  });
});

describe('environmentValues', () => {
  it('takes enabled rows with a key, a later row winning', () => {
    const env = { variables: [row('a', '1'), row('a', '2'), row('b', 'x', false), row('', 'y'), row('secret:tok', 's')] };
    expect(environmentValues(env)).toEqual({ a: '2', 'secret:tok': 's' });
    expect(environmentValues(null)).toEqual({});
  });
});

describe('displayName', () => {
  it.each([
    [{ name: 'List', url: 'http://x' }, 'List'],
    [{ name: '', url: 'https://api.example.com/v1' }, 'api.example.com/v1'],
    [{ name: '', url: 'HTTP://Upper' }, 'HTTP://Upper'],
    [{ name: '', url: '' }, 'Untitled request'],
  ])('%j gives %s', (r, text) => {
    expect(displayName(r)).toBe(text);
  });
});

describe('historyStatusText', () => {
  it.each<[string, number | null, string]>([
    ['GET', 200, '200'],
    ['GET', 404, '404'],
    ['GET', null, 'ERR'],
    ['GRPC', 200, 'OK'],
    ['grpc', 200, 'OK'],
    ['GRPC', 503, '503'],
    ['GRPC', null, 'ERR'],
  ])('%s with %j reads %s', (method, status, text) => expect(historyStatusText(method, status)).toBe(text));
});

describe('fileNameBase', () => {
  it.each([
    ['My API v2 (beta)', 'My-API-v2-beta'],
    ['Shop - staging', 'Shop-staging'],
    ['--a--b--', 'a-b'],
    ['Zürich_ok.v1', 'Zürich_ok.v1'],
    ['(((', 'x'],
  ])('%s gives %s', (name, base) => expect(fileNameBase(name, 'x')).toBe(base));
});

describe('formatSize', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [5 * 1048576 + 10486, '5.01 MB'],
  ])('%d bytes is %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
