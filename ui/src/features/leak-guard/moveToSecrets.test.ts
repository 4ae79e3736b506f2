import { describe, expect, it } from 'vitest';
import { newRequest } from '../../model/model';
import { newTab, type Tab } from '../../model/tab';
import type { Collection, Environment, HttpRequest } from '../../model/types';
import type { FieldRef, LeakFinding } from './findings';
import { moveEnvironmentVariable, moveToSecrets, secretNameFor, slug } from './moveToSecrets';

const GH = `ghp_${'A1b2C3d4E5'.repeat(4)}`;

function finding(over: Partial<LeakFinding> & { field: FieldRef }): LeakFinding {
  return {
    id: 'id', rule: 'github-token', label: 'GitHub token', severity: 'high', ownerKind: 'request', ownerId: 'r',
    ownerName: 'Billing API', place: 'URL', masked: 'ghp_A1…••••', value: GH, ...over,
  };
}

function collection(over: Partial<Collection> = {}): Collection {
  const r = newRequest({
    id: 'r', name: 'Billing API', url: `https://h/?t=${GH}`,
    headers: [{ key: 'X-Trace', value: 'a' }, { key: 'X-Token', value: `t ${GH}` }],
    auth: { type: 'bearer', token: 'hunter2hunter2' },
    body: { type: 'formUrlEncoded', fields: [{ key: 'a', value: 'b' }, { key: 'password', value: 's3cr3tpass' }] },
    examples: [{ id: 'e', name: 'ok', status: 200, headers: [{ key: 'k', value: GH }], body: `{"t":"${GH}"}`, requestBody: GH }],
    assertions: [{ source: 'body', path: '$.token', op: 'eq', expected: GH }],
    ws: { message: `{"token":"${GH}"}`, saved: [{ id: 'm', name: 'login', body: `token=${GH}` }] },
  });
  return { id: 'c', name: 'C', requests: [r], variables: [], ...over };
}

describe('secretNameFor', () => {
  it.each<[string, Partial<LeakFinding> & { field: FieldRef }, string]>([
    ['a pattern rule takes its base name, not the owner', { field: { kind: 'header', index: 1 }, place: 'Header X-Token' }, 'github_token'],
    ['stripe live keys are stripe_key', { rule: 'stripe-live-key', field: { kind: 'url' } }, 'stripe_key'],
    ['auth secret: owner and the auth place', { rule: 'auth-secret', place: 'Auth bearer token', field: { kind: 'auth', name: 'token' } }, 'billing_api_bearer_token'],
    ['a header credential: owner and the header name', { rule: 'secret-header', place: 'Header X-Api-Key', field: { kind: 'header', index: 0 } }, 'billing_api_x_api_key'],
    ['a field in JSON: the key in curly quotes', { rule: 'secret-field', place: 'Body “client_secret”', field: { kind: 'body' } }, 'client_secret'],
    ['a form field: the name after "Body field "', { rule: 'secret-field', place: 'Body field password', field: { kind: 'form', index: 1 } }, 'password'],
    ['a query parameter, any case of the prefix', { rule: 'secret-field', place: 'QUERY Api-Key', field: { kind: 'param', index: 0 } }, 'api_key'],
    ['nothing left to slug: "secret"', { rule: 'secret-field', place: 'Body field ***', field: { kind: 'form', index: 0 } }, 'secret'],
    ['an unnamed owner is "request"', { rule: 'auth-secret', ownerName: '…', place: 'Auth password', field: { kind: 'auth', name: 'password' } }, 'request_password'],
  ])('%s', (_, over, name) => {
    expect(secretNameFor(collection(), finding(over))).toBe(name);
  });

  it('reuses the secret that holds the value already, and numbers taken names', () => {
    const holding = collection({ variables: [{ key: 'secret:mine', value: GH }] });
    expect(secretNameFor(holding, finding({ field: { kind: 'url' } }))).toBe('mine');
    const taken = collection({ variables: [{ key: 'secret:github_token', value: 'other' }, { key: 'secret:github_token_2', value: 'x' }] });
    expect(secretNameFor(taken, finding({ field: { kind: 'url' } }))).toBe('github_token_3');
  });

  it('slugs lower-case, squeeze, trim "_" and keep 32 characters', () => {
    expect(slug('  Über--API  Key!! ')).toBe('ber_api_key');
    expect(slug('a'.repeat(40))).toHaveLength(32);
  });
});

describe('moveToSecrets', () => {
  it('two findings of one value give one variable and two references', () => {
    const moved = moveToSecrets(collection(), [
      finding({ field: { kind: 'url' } }),
      finding({ field: { kind: 'header', index: 1 }, place: 'Header X-Token' }),
    ]);
    expect(moved.variables).toEqual([{ key: 'secret:github_token', value: GH, enabled: true }]);
    expect(moved.requests[0].url).toBe('https://h/?t={{secret:github_token}}');
    expect(moved.requests[0].headers[1].value).toBe('t {{secret:github_token}}');
    expect(moved.requests[0].headers[0].value).toBe('a');
  });

  it.each<[string, FieldRef, (c: Collection) => unknown]>([
    ['an example body', { kind: 'exampleBody', index: 0 }, (c) => c.requests[0].examples![0].body],
    ['an example request body', { kind: 'exampleRequestBody', index: 0 }, (c) => c.requests[0].examples![0].requestBody],
    ['an example header', { kind: 'exampleHeader', index: 0, header: 0 }, (c) => c.requests[0].examples![0].headers![0].value],
    ['a check', { kind: 'assertion', index: 0 }, (c) => c.requests[0].assertions![0].expected],
    ['a WebSocket message', { kind: 'ws' }, (c) => c.requests[0].ws!.message],
    ['a saved WebSocket message', { kind: 'wsSaved', index: 0 }, (c) => c.requests[0].ws!.saved![0].body],
  ])('replaces the value in %s', (_, field, read) => {
    expect(read(moveToSecrets(collection(), [finding({ field })]))).toContain('{{secret:github_token}}');
  });

  it('moves auth and form values by their generic names', () => {
    const c = collection();
    const moved = moveToSecrets(c, [
      finding({ rule: 'auth-secret', value: 'hunter2hunter2', place: 'Auth bearer token', field: { kind: 'auth', name: 'token' } }),
      finding({ rule: 'secret-field', value: 's3cr3tpass', place: 'Body field password', field: { kind: 'form', index: 1 } }),
    ]);
    expect(moved.requests[0].auth).toEqual({ type: 'bearer', token: '{{secret:billing_api_bearer_token}}' });
    expect(moved.requests[0].body).toEqual({
      type: 'formUrlEncoded',
      fields: [{ key: 'a', value: 'b' }, { key: 'password', value: '{{secret:password}}' }],
    });
    expect(c.requests[0].auth).toEqual({ type: 'bearer', token: 'hunter2hunter2' });
  });

  it('changes the collection and its folders through their own settings', () => {
    const c = collection({
      headers: [{ key: 'X-Token', value: GH }],
      folders: [{ id: 'f', name: 'F', auth: { type: 'basic', username: 'u', password: 'pw-literal' }, headers: [] }],
    });
    const moved = moveToSecrets(c, [
      finding({ ownerKind: 'collection', ownerId: 'c', field: { kind: 'header', index: 0 } }),
      finding({ ownerKind: 'folder', ownerId: 'f', ownerName: 'F', rule: 'auth-secret', value: 'pw-literal', place: 'Auth password', field: { kind: 'auth', name: 'password' } }),
    ]);
    expect(moved.headers![0].value).toBe('{{secret:github_token}}');
    expect(moved.folders![0].auth).toEqual({ type: 'basic', username: 'u', password: '{{secret:f_password}}' });
  });

  // A variable that held "{{secret:…}}" sent that text literally: a value put in place of a
  // reference is not read for references again. The variable becomes the secret instead.
  it('a collection variable becomes a secret and every reference to it names the secret', () => {
    const url = 'postgres://app:Pg-s3cr3t@db/prod';
    const c = collection({
      variables: [{ key: 'apiKey', value: GH, enabled: true }, { key: 'baseUrl', value: 'https://h', enabled: true }, { key: 'dbUrl', value: url }],
      headers: [{ key: 'X-Api-Key', value: '{{ apiKey }}' }],
    });
    const r = { ...c.requests[0], url: '{{baseUrl}}/x?k={{apiKey}}&db={{dbUrl}}&other={{apiKeys}}' };
    const moved = moveToSecrets({ ...c, requests: [r] }, [
      finding({ ownerKind: 'collection', ownerId: 'c', place: 'Variable apiKey', field: { kind: 'variable', index: 0 } }),
      finding({ ownerKind: 'collection', ownerId: 'c', place: 'Variable apiKey', rule: 'secret-field', field: { kind: 'variable', index: 0 } }),
      finding({ ownerKind: 'collection', ownerId: 'c', rule: 'url-password', value: 'Pg-s3cr3t', field: { kind: 'variable', index: 2 } }),
    ]);
    expect(moved.variables).toEqual([
      { key: 'secret:apikey', value: GH, enabled: true },
      { key: 'baseUrl', value: 'https://h', enabled: true },
      { key: 'secret:dburl', value: url, enabled: true },
    ]);
    expect(moved.headers).toEqual([{ key: 'X-Api-Key', value: '{{secret:apikey}}' }]);
    expect(moved.requests[0].url).toBe('{{baseUrl}}/x?k={{secret:apikey}}&db={{secret:dburl}}&other={{apiKeys}}');
    expect(moved.requests[0].headers).toEqual(c.requests[0].headers);
  });

  // A variable that referred to the moved one kept naming it, so the request sent
  // "{{apiKey}}". It now names the secret, and each place that named it sends the secret's value.
  it('a variable that refers to the moved one keeps the request sending the value', () => {
    const c = collection({
      variables: [
        { key: 'apiKey', value: GH, enabled: true },
        { key: 'keyHeader', value: '{{apiKey}}', enabled: true },
        { key: 'auth', value: 'Key {{ apiKey }} for {{user}}', enabled: true },
        { key: 'off', value: '{{apiKey}}', enabled: false },
        { key: 'user', value: 'ann', enabled: true },
      ],
    });
    const r = {
      ...c.requests[0],
      url: 'https://h/?k={{keyHeader}}&u={{user}}&o={{off}}',
      headers: [{ key: 'X-Api-Key', value: '{{ keyHeader }}' }, { key: 'Authorization', value: '{{auth}}' }],
    };
    const moved = moveToSecrets({ ...c, requests: [r] }, [
      finding({ ownerKind: 'collection', ownerId: 'c', place: 'Variable apiKey', field: { kind: 'variable', index: 0 } }),
    ]);
    expect(moved.variables).toEqual([
      { key: 'secret:apikey', value: GH, enabled: true },
      { key: 'keyHeader', value: '{{secret:apikey}}', enabled: true },
      { key: 'auth', value: 'Key {{secret:apikey}} for {{user}}', enabled: true },
      { key: 'off', value: '{{secret:apikey}}', enabled: false },
      { key: 'user', value: 'ann', enabled: true },
    ]);
    expect(moved.requests[0].headers).toEqual([
      { key: 'X-Api-Key', value: '{{secret:apikey}}' },
      { key: 'Authorization', value: 'Key {{secret:apikey}} for {{user}}' },
    ]);
    // A disabled variable gave no value and still gives none.
    expect(moved.requests[0].url).toBe('https://h/?k={{secret:apikey}}&u={{user}}&o={{off}}');
  });

  it('a finding whose owner is gone changes nothing', () => {
    const c = collection();
    expect(moveToSecrets(c, [finding({ ownerId: 'gone', field: { kind: 'url' } })])).toBe(c);
  });
});

describe('moveEnvironmentVariable', () => {
  const TOKEN = 'tk_live_9f3a7c2e41b8d6f0';
  const envs = (): Environment[] => [
    { id: 'dev', name: 'Dev', variables: [{ key: 'token', value: TOKEN, enabled: true }, { key: 'auth', value: 'Bearer {{token}}', enabled: true }] },
    { id: 'prod', name: 'Prod', variables: [{ key: 'token', value: 'other', enabled: true }] },
  ];
  const using = (id: string, url: string, variables: Collection['variables'] = []): Collection =>
    ({ id, name: id, variables, requests: [newRequest({ id: `${id}-r`, url, auth: { type: 'bearer', token: '{{ token }}' } })] });
  const variableFinding = finding({ ownerKind: 'collection', ownerId: 'dev', ownerName: 'Dev', place: 'Variable token', field: { kind: 'variable', index: 0 }, value: TOKEN });
  const tab = (request: HttpRequest, source: Tab['source']) => ({ ...newTab(request, source), saving: request });

  it('renames the variable in every environment and names the secret in every reference the collections and tabs make', () => {
    const shared = using('shop', 'https://h/{{token}}/x');
    const own = using('own', 'https://h/{{token}}', [{ key: 'token', value: 'its own', enabled: true }]);
    const tabs = [tab(shared.requests[0], { collectionId: 'shop', requestId: 'shop-r' }), tab(own.requests[0], { collectionId: 'own', requestId: 'own-r' }),
      tab(newRequest({ url: '{{token}}' }), null)];
    const next = moveEnvironmentVariable({ environments: envs(), collections: [shared, own], tabs }, 'dev', variableFinding);
    expect(next.environments.map((e) => e.variables)).toEqual([
      [{ key: 'secret:token', value: TOKEN, enabled: true }, { key: 'auth', value: 'Bearer {{secret:token}}', enabled: true }],
      [{ key: 'secret:token', value: 'other', enabled: true }],
    ]);
    expect(next.collections[0].requests[0].url).toBe('https://h/{{secret:token}}/x');
    expect(next.collections[0].requests[0].auth).toEqual({ type: 'bearer', token: '{{secret:token}}' });
    expect(next.collections[1]).toBe(own);
    expect(next.tabs.map((t) => t.request.url)).toEqual(['https://h/{{secret:token}}/x', 'https://h/{{token}}', '{{secret:token}}']);
    expect(next.tabs[0].saving?.url).toBe('https://h/{{secret:token}}/x');
  });

  it.each<[string, string, LeakFinding]>([
    ['an environment that went', 'gone', variableFinding],
    ['a row that went', 'dev', { ...variableFinding, field: { kind: 'variable', index: 7 } }],
    ['a finding of no variable', 'dev', { ...variableFinding, field: { kind: 'url' } }],
  ])('changes nothing for %s', (_, id, f) => {
    const state = { environments: envs(), collections: [using('shop', '{{token}}')], tabs: [] };
    expect(moveEnvironmentVariable(state, id, f)).toBe(state);
  });
});
