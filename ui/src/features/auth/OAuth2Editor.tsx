// The OAuth 2.0 settings of an auth and the token stored for them: get, refresh, copy and
// clear it, and wait for the browser sign-in with a paste field for redirects the program
// cannot catch itself. Nothing is kept here; settings go to the owner, tokens live in the core.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { useTicker } from '../../ui-kit/hooks';
import { NO_TOKEN, tokenStep } from './tokenState';
import { Check, Copy, Eye, EyeOff, RefreshCw, Trash2 } from 'lucide-preact';
import { SecretInput } from './SecretInput';
import { api, errorText, writeClipboard } from '../../ipc';
import type { Auth, SendOptions } from '../../model/types';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import {
  GRANTS,
  browserNote,
  isExpired,
  noTokenText,
  oauth2Of,
  obtainedTime,
  relativeTime,
  tokenIdentity,
  type Grant,
  type OAuth2Settings,
} from './authRules';

export interface OAuth2EditorProps {
  auth: Auth;
  onChange(auth: Auth): void;
  variables: Record<string, string>;
  options: SendOptions;
  /** The collection whose tokens the settings use; absent outside any. */
  collectionId?: string;
}

const CLOCK_MS = 15_000;
const COPIED_MS = 1200;

export function OAuth2Editor(p: OAuth2EditorProps) {
  const o = oauth2Of(p.auth);
  const set = (patch: Partial<OAuth2Settings>) => p.onChange({ ...p.auth, ...patch });
  const code = o.grant === 'authorizationCode';

  const [view, step] = useReducer(tokenStep, NO_TOKEN);
  const { token, action, waiting, pasted, error, reloads } = view;
  const setError = (e: string) => step({ type: 'error', error: e });
  const [copied, setCopied] = useState(false);
  // The token the user chose to see; a new token starts hidden again.
  const [revealedToken, setRevealedToken] = useState<string | null>(null);
  const now = useTicker(CLOCK_MS, true);

  // Answers are shown only while the identity they were asked for is still the current one.
  const identity = tokenIdentity(o, p.variables, p.collectionId);
  const current = useRef(identity);
  current.current = identity;
  const alive = useRef(true);
  const asked = useRef(0);
  useEffect(() => () => void (alive.current = false), []);

  useEffect(() => {
    const ticket = ++asked.current;
    api.oauth2Token(p.auth, p.variables, p.collectionId).then(
      (t) => ticket === asked.current && alive.current && step({ type: 'token', token: t ?? null }),
      () => ticket === asked.current && alive.current && step({ type: 'token', token: null }),
    );
    // Only the identity decides; other edits of the settings keep the shown token.
  }, [identity, reloads]);

  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const run = async (which: 'get' | 'refresh') => {
    const started = identity;
    step({ type: 'begin', action: which, waiting: which === 'get' && code });
    try {
      const t =
        which === 'get'
          ? await api.oauth2GetToken(p.auth, p.variables, p.options, p.collectionId)
          : await api.oauth2Refresh(p.auth, p.variables, p.options, p.collectionId);
      if (alive.current && current.current === started) step({ type: 'token', token: t });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) step({ type: 'done', signIn: true });
    }
  };

  const clear = async () => {
    step({ type: 'begin', action: 'clear', waiting: false });
    try {
      await api.oauth2Clear(p.auth, p.variables, p.collectionId);
      if (alive.current) step({ type: 'token', token: null });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) step({ type: 'done', signIn: false });
    }
  };

  const copy = async () => {
    if (!token) return;
    try {
      await writeClipboard(token.accessToken);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  // The pending get reports how the sign-in ends; these two calls only hand it over.
  const submit = () => {
    if (pasted.trim() === '') return;
    api.oauth2SubmitCallback(pasted).catch(() => {});
  };
  const cancel = () => void api.oauth2Cancel().catch(() => {});

  const busy = action !== null;
  const revealed = token !== null && revealedToken === token.accessToken;
  const text = (label: string, key: keyof OAuth2Settings, placeholder?: string) => (
    <label class="field">
      <span>{label}</span>
      <VariableInput ariaLabel={label} value={o[key] as string} placeholder={placeholder} onChange={(v) => set({ [key]: v })} />
    </label>
  );
  const password = (label: string, key: 'password', placeholder?: string) => (
    <label class="field">
      <span>{label}</span>
      <input type="password" aria-label={label} autoComplete="off" value={o[key]} placeholder={placeholder} onInput={(e) => set({ [key]: e.currentTarget.value })} />
    </label>
  );

  return (
    <div class="oauth2-editor">
      <div class="oauth2-form">
        <label class="field">
          <span>Grant type</span>
          <select aria-label="Grant type" value={o.grant} onChange={(e) => set({ grant: e.currentTarget.value as Grant })}>
            {GRANTS.map((g) => (
              <option key={g.id} value={g.id}>
                {g.label}
              </option>
            ))}
          </select>
        </label>
        {code && text('Auth URL', 'authUrl', 'https://auth.example.com/oauth/authorize')}
        {text('Token URL', 'tokenUrl', 'https://auth.example.com/oauth/token')}
        {text('Client ID', 'clientId')}
        <div class="field">
          <span>Client secret</span>
          <SecretInput label="Client secret" value={o.clientSecret} placeholder={code && o.usePkce ? 'Optional with PKCE' : '{{clientSecret}}'}
            onChange={(v) => set({ clientSecret: v })} />
        </div>
        {o.grant === 'password' && (
          <>
            {text('Username', 'username')}
            {password('Password', 'password')}
          </>
        )}
        {text('Scope', 'scope', 'openid profile api.read')}
        {code && text('Redirect URI', 'redirectUri')}
        <details class="oauth2-advanced">
          <summary>Advanced</summary>
          {text('Audience', 'audience', 'Optional')}
          <label class="field">
            <span>Client auth</span>
            <select aria-label="Client auth" value={o.clientAuth} onChange={(e) => set({ clientAuth: e.currentTarget.value as 'header' | 'body' })}>
              <option value="header">Basic auth header</option>
              <option value="body">Client ID and secret in body</option>
            </select>
          </label>
          <label class="field">
            <span>Header prefix</span>
            <input aria-label="Header prefix" spellcheck={false} value={o.headerPrefix} onInput={(e) => set({ headerPrefix: e.currentTarget.value })} />
          </label>
          {code && (
            <label class="check">
              <input type="checkbox" checked={o.usePkce} onChange={(e) => set({ usePkce: e.currentTarget.checked })} /> Use PKCE (S256)
            </label>
          )}
          <label class="check">
            <input type="checkbox" checked={o.autoRefresh} onChange={(e) => set({ autoRefresh: e.currentTarget.checked })} /> Refresh the token automatically before sending
          </label>
        </details>
      </div>

      <section class="oauth2-token" aria-label="Access token">
        <h4>
          Access token
          {token && (
            <span class={`pill ${isExpired(token, now) ? 'expired' : 'valid'}`}>{isExpired(token, now) ? 'Expired' : 'Valid'}</span>
          )}
        </h4>
        {token ? (
          <>
            {/* Shown masked until asked: a token on the screen is as good as a password. */}
            <div class="token-text">
              <code class={revealed ? 'revealed' : 'masked'}>{revealed ? token.accessToken : '•'.repeat(Math.min(32, Math.max(8, token.accessToken.length)))}</code>
              <button type="button" class="icon-btn row-btn" aria-label={revealed ? 'Hide token' : 'Show token'} onClick={() => setRevealedToken(revealed ? null : token.accessToken)}>
                {revealed ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
              </button>
            </div>
            <dl class="token-facts">
              <dt>Expires</dt>
              <dd class="token-expires">
                {token.expiresAt === null || token.expiresAt === undefined
                  ? 'Not given'
                  : `${relativeTime(token.expiresAt, now)} · ${new Date(token.expiresAt).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}`}
              </dd>
              <dt>Refresh token</dt>
              <dd>{token.refreshToken !== null && token.refreshToken !== undefined ? 'Yes' : 'No'}</dd>
              {token.scope && (
                <>
                  <dt>Scope</dt>
                  <dd>{token.scope}</dd>
                </>
              )}
              <dt>Obtained</dt>
              <dd class="token-obtained">{obtainedTime(token.obtainedAt, now)}</dd>
            </dl>
          </>
        ) : (
          <p class="muted small-text">{noTokenText(o)}</p>
        )}

        <div class="row-gap oauth2-actions">
          <button type="button" class="btn btn-primary btn-sm" disabled={busy} onClick={() => void run('get')}>
            {action === 'get' ? (waiting ? 'Waiting for browser…' : 'Getting token…') : 'Get new access token'}
          </button>
          {token && token.refreshToken !== null && token.refreshToken !== undefined && (
            <button type="button" class="btn btn-ghost btn-sm" disabled={busy} onClick={() => void run('refresh')}>
              <RefreshCw size={13} aria-hidden="true" /> Refresh
            </button>
          )}
          {token && (
            <button type="button" class="btn btn-ghost btn-sm" disabled={busy} onClick={() => void copy()}>
              {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />} Copy
            </button>
          )}
          {token && (
            <button type="button" class="btn btn-ghost btn-sm" disabled={busy} onClick={() => void clear()}>
              <Trash2 size={13} aria-hidden="true" /> Clear
            </button>
          )}
        </div>

        {waiting && (
          <div class="oauth2-wait">
            <p class="small-text">{browserNote(o.redirectUri)}</p>
            <div class="row-gap">
              <input
                class="oauth2-paste"
                aria-label="Redirect URL"
                spellcheck={false}
                placeholder="Paste the redirect URL (…?code=…)"
                value={pasted}
                onInput={(e) => step({ type: 'paste', text: e.currentTarget.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') submit();
                }}
              />
              <button type="button" class="btn btn-sm set-btn" disabled={pasted.trim() === ''} onClick={submit}>
                Use
              </button>
              <button type="button" class="btn btn-ghost btn-sm" onClick={cancel}>
                Cancel
              </button>
            </div>
          </div>
        )}

        {error !== null && <p class="fail small-text oauth2-error">{error}</p>}
      </section>
    </div>
  );
}
