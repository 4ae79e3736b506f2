import { describe, expect, it } from 'vitest';
import { browserNote, freshAuth, isExpired, oauth2Of, obtainedTime, relativeTime, tokenIdentity, type Token } from './authRules';

describe('freshAuth', () => {
  it.each([
    ['none', { type: 'none' }],
    ['inherit', { type: 'inherit' }],
    ['basic', { type: 'basic', username: '', password: '' }],
    ['bearer', { type: 'bearer', token: '' }],
    ['apiKey', { type: 'apiKey', key: 'X-API-Key', value: '', location: 'header' }],
  ])('%s', (type, value) => expect(freshAuth(type)).toEqual(value));

  it('oauth2 gets the default settings', () => {
    expect(freshAuth('oauth2')).toEqual({
      type: 'oauth2', grant: 'authorizationCode', authUrl: '', tokenUrl: '', clientId: '', clientSecret: '', scope: '', audience: '',
      redirectUri: 'http://127.0.0.1:7890/callback', usePkce: true, username: '', password: '', clientAuth: 'header', headerPrefix: 'Bearer', autoRefresh: true,
    });
  });

  it('reads settings of the wrong type as the defaults', () => {
    const o = oauth2Of({ type: 'oauth2', grant: 'password', usePkce: 'yes', tokenUrl: 5 });
    expect([o.grant, o.usePkce, o.tokenUrl]).toEqual(['password', true, '']);
  });
});

describe('obtainedTime', () => {
  const now = 1_700_000_000_000;
  it.each([
    [6, 'just now'],
    [0, 'just now'],
    [-9, 'just now'],
    [-10, '10 s ago'],
    [-60, '1 min ago'],
    [-7200, '2 h ago'],
  ])('a token stamped %i s from now was obtained "%s"', (seconds, text) => expect(obtainedTime(now + seconds * 1000, now)).toBe(text));
});

describe('relativeTime', () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, 'in 0 s'],
    [59, 'in 59 s'],
    [60, 'in 1 min'],
    [119, 'in 2 min'],
    [3599, 'in 60 min'],
    [3600, 'in 1 h'],
    [172799, 'in 48 h'],
    [172800, 'in 2 days'],
    [-1, '1 s ago'],
    [-90, '2 min ago'],
    [-7200, '2 h ago'],
    [-864000, '10 days ago'],
  ])('%i s from now reads "%s"', (seconds, text) => expect(relativeTime(now + seconds * 1000, now)).toBe(text));

  it('rounds to whole seconds first', () => {
    expect(relativeTime(now + 59_600, now)).toBe('in 1 min');
    expect(relativeTime(now - 400, now)).toBe('in 0 s');
  });
});

describe('isExpired', () => {
  const token = (expiresAt: number | null): Token => ({ accessToken: 'a', tokenType: 'Bearer', refreshToken: null, expiresAt, scope: null, idToken: null, obtainedAt: 0 });
  it.each([
    [null, false],
    [1001, false],
    [1000, true],
    [999, true],
  ])('expiresAt %s at 1000 → %s', (at, expired) => expect(isExpired(token(at), 1000)).toBe(expired));
});

describe('browserNote', () => {
  const auto = 'Finish signing in in your browser. Molvek picks up the redirect automatically.';
  const paste = 'Finish signing in in your browser, then paste the address it redirected to.';
  it.each([
    ['http://127.0.0.1:7890/callback', auto],
    ['http://localhost:51234/cb', auto],
    ['http://localhost/', auto],
    ['http://[::1]:8080/callback', auto],
    ['https://localhost:7890/callback', paste],
    ['http://127.0.0.2:7890/callback', paste],
    ['http://example.com/callback', paste],
    ['com.example.app:/oauth', paste],
    ['not a url', paste],
    ['', paste],
  ])('%s', (uri, note) => expect(browserNote(uri)).toBe(note));
});

describe('tokenIdentity', () => {
  const base = oauth2Of({ type: 'oauth2' });
  it('changes with the six identifying values and the collection, not with the others', () => {
    const id = tokenIdentity(base, { a: '1' });
    for (const patch of [{ grant: 'password' }, { tokenUrl: 'x' }, { clientId: 'x' }, { scope: 'x' }, { username: 'x' }] as const)
      expect(tokenIdentity({ ...base, ...patch }, { a: '1' })).not.toBe(id);
    expect(tokenIdentity(base, { a: '2' })).not.toBe(id);
    expect(tokenIdentity(base, { a: '1' }, 'c1')).not.toBe(id);
    expect(tokenIdentity({ ...base, clientSecret: 's', authUrl: 'u', headerPrefix: 'Token' }, { a: '1' })).toBe(id);
  });
});
