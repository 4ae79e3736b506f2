// The pure rules of the auth editors: fresh values per type, relative times, the token's
// validity, which redirect URIs the loopback listener serves, and the identity of a stored token.
import type { Token } from '../../ipc/commands';
import type { Auth, Json } from '../../model/types';

export type { Token };

export type AuthType = 'inherit' | 'none' | 'basic' | 'bearer' | 'apiKey' | 'oauth2';

export const AUTH_LABELS: Record<Exclude<AuthType, 'inherit'>, string> = {
  none: 'No auth',
  basic: 'Basic auth',
  bearer: 'Bearer token',
  apiKey: 'API key',
  oauth2: 'OAuth 2.0',
};
export const INHERIT_LABEL = 'Inherit from parent';

export type Grant = 'authorizationCode' | 'clientCredentials' | 'password';
export const GRANTS: { id: Grant; label: string }[] = [
  { id: 'authorizationCode', label: 'Authorization code' },
  { id: 'clientCredentials', label: 'Client credentials' },
  { id: 'password', label: 'Password' },
];

/** The OAuth 2.0 settings of an oauth2 auth, with the model's defaults for what is missing. */
export interface OAuth2Settings {
  grant: Grant;
  authUrl: string;
  tokenUrl: string;
  clientId: string;
  clientSecret: string;
  scope: string;
  audience: string;
  redirectUri: string;
  usePkce: boolean;
  username: string;
  password: string;
  clientAuth: 'header' | 'body';
  headerPrefix: string;
  autoRefresh: boolean;
}

export function freshOAuth2(): OAuth2Settings {
  return {
    grant: 'authorizationCode',
    authUrl: '',
    tokenUrl: '',
    clientId: '',
    clientSecret: '',
    scope: '',
    audience: '',
    redirectUri: 'http://127.0.0.1:7890/callback',
    usePkce: true,
    username: '',
    password: '',
    clientAuth: 'header',
    headerPrefix: 'Bearer',
    autoRefresh: true,
  };
}

/** The settings an oauth2 auth holds; a member of the wrong JSON type counts as absent. */
export function oauth2Of(auth: Auth): OAuth2Settings {
  const fresh = freshOAuth2();
  const out = { ...fresh } as Record<string, Json>;
  for (const [k, v] of Object.entries(fresh)) {
    const given = auth[k];
    if (typeof given === typeof v) out[k] = given;
  }
  return out as unknown as OAuth2Settings;
}

/** The value a type switch gives: nothing of the previous type survives. */
export function freshAuth(type: string): Auth {
  switch (type) {
    case 'basic':
      return { type, username: '', password: '' };
    case 'bearer':
      return { type, token: '' };
    case 'apiKey':
      return { type, key: 'X-API-Key', value: '', location: 'header' };
    case 'oauth2':
      return { type, ...freshOAuth2() };
    default:
      return { type };
  }
}

export function typeLabel(type: string): string {
  if (type === 'inherit') return INHERIT_LABEL;
  return (AUTH_LABELS as Record<string, string>)[type] ?? type;
}

/** "in 2 min", "3 h ago": the distance from now to t (both Unix milliseconds). */
export function relativeTime(t: number, now: number): string {
  const n = Math.round((t - now) / 1000);
  const a = Math.abs(n);
  let amount: string;
  if (a < 60) amount = `${a} s`;
  else if (a < 3600) amount = `${Math.round(a / 60)} min`;
  else if (a < 172800) amount = `${Math.round(a / 3600)} h`;
  else amount = `${Math.round(a / 86400)} days`;
  return n >= 0 ? `in ${amount}` : `${amount} ago`;
}

/**
 * When a token was obtained, said as how long ago: a time from the past, so a token stamped by a
 * clock a little ahead of the page's (or just now) reads "just now", never "in 6 s".
 */
export function obtainedTime(t: number, now: number): string {
  return now - t < 10_000 ? 'just now' : relativeTime(t, now);
}

/** A token is expired once its expiry is not later than now; without one it never is. */
export function isExpired(token: Token, now: number): boolean {
  return token.expiresAt !== null && token.expiresAt !== undefined && token.expiresAt <= now;
}

/** Whether the program's own listener can take the browser's redirect to this URI. */
export function isLoopbackRedirect(uri: string): boolean {
  let url: URL;
  try {
    url = new URL(uri.trim());
  } catch {
    return false;
  }
  return url.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(url.hostname);
}

export function browserNote(redirectUri: string): string {
  return isLoopbackRedirect(redirectUri)
    ? 'Finish signing in in your browser. Molvek picks up the redirect automatically.'
    : 'Finish signing in in your browser, then paste the address it redirected to.';
}

/**
 * The identity of the stored token the panel shows: the values the core's token key is built
 * from (before substitution), the variables that substitution uses, and the collection the
 * token belongs to.
 */
export function tokenIdentity(o: OAuth2Settings, variables: Record<string, string>, collectionId?: string): string {
  return JSON.stringify([o.grant, o.tokenUrl, o.clientId, o.scope, o.username, variables, collectionId ?? null]);
}

export function noTokenText(o: OAuth2Settings): string {
  if (o.grant === 'authorizationCode') return 'No token yet. Get one to sign in through your browser.';
  return o.autoRefresh ? 'No token yet. One is fetched when you send, or get it now.' : 'No token yet.';
}
