// The cookie panel: the stored cookies by domain, edited in place. Every edit is saved at once;
// a save the core refuses is shown and the list is read again, so the panel shows what is stored.
import { Cookie as CookieIcon, Plus, Trash } from 'lucide-preact';
import { memo } from 'preact/compat';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api, errorText } from '../../ipc';
import type { Cookie } from '../../ipc/commands';
import { localDateTime } from '../../model/dates';
import { Modal } from '../../ui-kit';
import {
  BEFORE_1970, domainList, EXPIRY_MIN, expiryFieldText, initialSelection, newCookie, parseExpiry, savedCookies, typedDomain,
} from './cookieRules';
import './cookies.css';

export interface CookiesDialogProps {
  enabled: boolean;
  onEnabled(enabled: boolean): void;
  initialDomain?: string;
  onClose(): void;
}

export function CookiesDialog({ enabled, onEnabled, initialDomain, onClose }: CookiesDialogProps) {
  const [cookies, setCookies] = useState<Cookie[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [newDomain, setNewDomain] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expiryError, setExpiryError] = useState<number | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const load = async (select: boolean) => {
    try {
      const list = await api.cookiesList();
      if (!alive.current) return;
      setCookies(list);
      if (select) setSelected(initialSelection(list, initialDomain));
    } catch (e) {
      if (alive.current) setError(`Could not read the cookies: ${errorText(e)}`);
    }
  };
  useEffect(() => void load(true), [initialDomain]);

  // Saves are sent in order; only the newest one's outcome is shown.
  const saves = useRef(0);
  const change = (next: Cookie[]) => {
    setCookies(next);
    const n = ++saves.current;
    api.cookiesSave(savedCookies(next)).then(
      () => {
        if (alive.current && n === saves.current) setError(null);
      },
      (e: unknown) => {
        if (!alive.current || n !== saves.current) return;
        setError(`Could not save the cookies: ${errorText(e)}`);
        void load(false);
      },
    );
  };

  // Rows are memoised: a key press re-renders only its own row, so the callbacks they get stay
  // the same and read the newest list through a ref.
  const latest = useRef<{ cookies: Cookie[] | null; change(next: Cookie[]): void }>({ cookies, change });
  latest.current = { cookies, change };
  const editAt = useCallback((index: number, patch: Partial<Cookie>) => {
    const { cookies: list, change: save } = latest.current;
    if (list) save(list.map((c, k) => (k === index ? { ...c, ...patch } : c)));
  }, []);
  const deleteAt = useCallback((index: number) => {
    const { cookies: list, change: save } = latest.current;
    if (list) save(list.filter((_, k) => k !== index));
  }, []);

  const addDomain = (text: string) => {
    const domain = typedDomain(text);
    if (domain === null) return;
    setSelected(domain);
    setCookies([...(cookies ?? []), newCookie(domain)]);
    setNewDomain(null);
  };

  const domains = cookies ? domainList(cookies, selected) : [];
  const rows = (cookies ?? []).map((c, index) => ({ c, index })).filter((r) => r.c.domain === selected);

  return (
    <Modal closeOn={['escape', 'backdrop']} title="Cookies" wide class="cookies-dialog" onClose={onClose}>
      <div class="cookies-switch">
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          class={enabled ? 'switch on' : 'switch'}
          title="Send and store cookies"
          onClick={() => onEnabled(!enabled)}
        />
        <div>
          <b>Send and store cookies</b>
          <div class="muted">Cookies that servers set are kept here and sent back on matching requests, also in the collection runner.</div>
        </div>
      </div>
      {error && (
        <div class="cookies-error" role="alert">
          {error}
        </div>
      )}
      <div class="cookies-main">
        <nav class="cookies-domains">
          {domains.map((d) => (
            <button key={d.domain} type="button" class={d.domain === selected ? 'cookies-domain active' : 'cookies-domain'} onClick={() => setSelected(d.domain)}>
              <span class="mono cookies-domain-name" title={d.domain}>
                {d.domain}
              </span>
              <span class="cookies-count">{d.count}</span>
            </button>
          ))}
          {newDomain === null ? (
            <button type="button" class="link-btn" onClick={() => setNewDomain('')}>
              + Add domain
            </button>
          ) : (
            <input
              type="text"
              class="cookies-new-domain"
              spellcheck={false}
              placeholder="api.example.com"
              value={newDomain}
              ref={(el) => el?.focus()}
              onInput={(e) => setNewDomain((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') addDomain((e.target as HTMLInputElement).value);
                else if (e.key === 'Escape') {
                  e.stopPropagation();
                  setNewDomain(null);
                }
              }}
              onBlur={() => setNewDomain(null)}
            />
          )}
        </nav>
        <div class="cookies-table-wrap">
          {cookies === null ? null : selected === null ? (
            <div class="cookies-empty muted">
              <CookieIcon size={28} aria-hidden="true" />
              <div>No cookies yet. They appear here when a server sends Set-Cookie.</div>
            </div>
          ) : (
            <>
              <div class="cookies-head">
                <b class="mono">{selected}</b>
                <span class="spacer" />
                <button type="button" class="link-btn" onClick={() => setCookies([...cookies, newCookie(selected)])}>
                  <Plus size={12} aria-hidden="true" /> Add cookie
                </button>
                <button type="button" class="link-btn danger" onClick={() => change(cookies.filter((c) => c.domain !== selected))}>
                  Clear domain
                </button>
                <button type="button" class="link-btn danger" onClick={() => change([])}>
                  Clear all
                </button>
              </div>
              <table class="cookies-table">
                <colgroup>
                  <col style={{ width: '20%' }} />
                  <col />
                  <col style={{ width: '84px' }} />
                  <col style={{ width: '184px' }} />
                  <col style={{ width: '60px' }} />
                  <col style={{ width: '60px' }} />
                  <col style={{ width: '84px' }} />
                  <col style={{ width: '42px' }} />
                </colgroup>
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Value</th>
                    <th>Path</th>
                    <th>Expires</th>
                    <th title="Sent only over HTTPS">Secure</th>
                    <th title="Not readable from scripts">HttpOnly</th>
                    <th title="Also sent to subdomains">Subdomains</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {rows.map(({ c, index }) => (
                    <CookieRow key={index} cookie={c} index={index} expiryError={expiryError === index} onEdit={editAt} onExpiryError={setExpiryError} onDelete={deleteAt} />
                  ))}
                </tbody>
              </table>
              {rows.length === 0 && <div class="muted">No cookies for this domain.</div>}
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}

interface CookieRowProps {
  cookie: Cookie;
  index: number;
  expiryError: boolean;
  onEdit(index: number, patch: Partial<Cookie>): void;
  onExpiryError(index: number | null): void;
  onDelete(index: number): void;
}

const CookieRow = memo(function CookieRow({ cookie: c, index, expiryError, onEdit, onExpiryError, onDelete }: CookieRowProps) {
  const edit = (patch: Partial<Cookie>) => onEdit(index, patch);
  return (
    <tr>
      <td>
        <input type="text" spellcheck={false} placeholder="name" aria-label="Name" value={c.name} onInput={(e) => edit({ name: (e.target as HTMLInputElement).value })} />
      </td>
      <td>
        <input type="text" spellcheck={false} aria-label="Value" value={c.value} onInput={(e) => edit({ value: (e.target as HTMLInputElement).value })} />
      </td>
      <td>
        <input type="text" spellcheck={false} aria-label="Path" value={c.path} onInput={(e) => edit({ path: (e.target as HTMLInputElement).value || '/' })} />
      </td>
      <td>
        {/* A session cookie reads "Session" until its field is focused to give it an expiry: an
            empty date field shows only a greyed pattern. */}
        <span class={c.expires == null ? 'cookie-expiry session' : 'cookie-expiry'}>
          <input
            type="datetime-local"
            aria-label="Expires"
            min={EXPIRY_MIN}
            value={expiryFieldText(c.expires)}
            title={c.expires == null ? 'Session cookie (kept until cleared)' : localDateTime(c.expires)}
            onChange={(e) => {
              const el = e.target as HTMLInputElement;
              const r = parseExpiry(el.value);
              if ('error' in r) {
                // Shown beside the field; the stored expiry stays.
                onExpiryError(index);
                el.value = expiryFieldText(c.expires);
                return;
              }
              onExpiryError(null);
              edit({ expires: r.expires });
            }}
          />
          {c.expires == null && (
            <span class="cookie-session" aria-hidden="true">
              Session
            </span>
          )}
        </span>
        {expiryError && <div class="cookies-field-error">{BEFORE_1970}</div>}
      </td>
      <td class="center">
        <input type="checkbox" aria-label="Secure" checked={c.secure} onChange={(e) => edit({ secure: (e.target as HTMLInputElement).checked })} />
      </td>
      <td class="center">
        <input type="checkbox" aria-label="HttpOnly" checked={c.httpOnly} onChange={(e) => edit({ httpOnly: (e.target as HTMLInputElement).checked })} />
      </td>
      <td class="center">
        <input type="checkbox" aria-label="Subdomains" checked={!c.hostOnly} onChange={(e) => edit({ hostOnly: !(e.target as HTMLInputElement).checked })} />
      </td>
      <td>
        <button type="button" class="icon-btn" title="Delete cookie" onClick={() => onDelete(index)}>
          <Trash size={13} />
        </button>
      </td>
    </tr>
  );
});
