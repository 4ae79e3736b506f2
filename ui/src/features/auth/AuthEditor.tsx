// The auth of a request, folder or collection, edited in place: the type, the fields of that
// type, and where an inherited auth comes from.
import './auth.css';
import type { Inherited } from '../../model/inherit';
import type { Auth, SendOptions } from '../../model/types';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import { AUTH_LABELS, INHERIT_LABEL, freshAuth, typeLabel } from './authRules';
import { OAuth2Editor } from './OAuth2Editor';
import { SecretInput } from './SecretInput';

export interface AuthEditorProps {
  auth: Auth;
  onChange(auth: Auth): void;
  /** Present where inheriting is possible (a request or a folder). */
  inherited?: Pick<Inherited, 'auth' | 'authFrom'> | null;
  variables: Record<string, string>;
  options: SendOptions;
  /** The collection whose OAuth 2.0 tokens apply; absent outside any. */
  collectionId?: string;
}

const text = (auth: Auth, key: string) => (typeof auth[key] === 'string' ? (auth[key] as string) : '');

export function AuthEditor(p: AuthEditorProps) {
  const { auth, onChange } = p;
  const set = (key: string, value: string) => onChange({ ...auth, [key]: value });
  const types = Object.keys(AUTH_LABELS);
  const known = types.includes(auth.type) || (auth.type === 'inherit' && !!p.inherited);

  const field = (label: string, key: string, placeholder?: string) => (
    <label class="field">
      <span>{label}</span>
      <VariableInput ariaLabel={label} value={text(auth, key)} placeholder={placeholder} onChange={(v) => set(key, v)} />
    </label>
  );

  return (
    <div class={`auth-editor${auth.type === 'oauth2' ? ' wide' : ''}`}>
      <label class="field">
        <span>Type</span>
        <select aria-label="Type" value={auth.type} onChange={(e) => e.currentTarget.value !== auth.type && onChange(freshAuth(e.currentTarget.value))}>
          {p.inherited && <option value="inherit">{INHERIT_LABEL}</option>}
          {types.map((t) => (
            <option key={t} value={t}>
              {typeLabel(t)}
            </option>
          ))}
          {/* A type this editor does not know stays as it is until another is chosen. */}
          {!known && <option value={auth.type}>{typeLabel(auth.type)}</option>}
        </select>
      </label>

      {auth.type === 'inherit' && p.inherited && (
        <p class="auth-note muted">
          {p.inherited.authFrom ? (
            <>
              Uses <b>{typeLabel(p.inherited.auth.type)}</b> from {p.inherited.authFrom}.
            </>
          ) : (
            'No folder or collection above sets auth, so none is sent.'
          )}
        </p>
      )}
      {auth.type === 'basic' && (
        <>
          {field('Username', 'username')}
          <label class="field">
            <span>Password</span>
            <input type="password" aria-label="Password" autoComplete="off" value={text(auth, 'password')} onInput={(e) => set('password', e.currentTarget.value)} />
          </label>
        </>
      )}
      {auth.type === 'bearer' && (
        <div class="field">
          <span>Token</span>
          <SecretInput label="Token" value={text(auth, 'token')} onChange={(v) => set('token', v)} />
        </div>
      )}
      {auth.type === 'apiKey' && (
        <>
          {field('Key', 'key')}
          {field('Value', 'value')}
          <label class="field">
            <span>Add to</span>
            <select aria-label="Add to" value={text(auth, 'location') || 'header'} onChange={(e) => set('location', e.currentTarget.value)}>
              <option value="header">Header</option>
              <option value="query">Query params</option>
            </select>
          </label>
        </>
      )}
      {auth.type === 'oauth2' && (
        <OAuth2Editor auth={auth} onChange={onChange} variables={p.variables} options={p.options} collectionId={p.collectionId} />
      )}

      <p class="auth-hint muted small-text">
        Type <code>{'{{'}</code> to insert a variable from the active environment, or a dynamic one like <code>{'{{$guid}}'}</code>.
      </p>
    </div>
  );
}
