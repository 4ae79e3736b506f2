// The cookie panel's rules apart from its view: which domain is selected at first, the domain
// list, what is sent to the core, and the expiry field's local date-and-time text.
import type { Cookie } from '../../ipc/commands';

export function newCookie(domain: string): Cookie {
  return { name: '', value: '', domain, path: '/', expires: null, secure: false, httpOnly: false, hostOnly: true, sameSite: null };
}

function domainsInOrder(cookies: readonly Cookie[]): string[] {
  return [...new Set(cookies.map((c) => c.domain))];
}

/** The stored domain of the active request's host, else one it is a subdomain of, else the first. */
export function initialSelection(cookies: readonly Cookie[], initialDomain: string | undefined): string | null {
  const domains = domainsInOrder(cookies);
  if (initialDomain) {
    const exact = domains.find((d) => d === initialDomain);
    if (exact !== undefined) return exact;
    const parent = domains.find((d) => initialDomain.endsWith(`.${d}`));
    if (parent !== undefined) return parent;
  }
  return domains[0] ?? null;
}

export function domainList(cookies: readonly Cookie[], selected: string | null): { domain: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const c of cookies) counts.set(c.domain, (counts.get(c.domain) ?? 0) + 1);
  if (selected !== null && !counts.has(selected)) counts.set(selected, 0);
  return [...counts].map(([domain, count]) => ({ domain, count })).sort((a, b) => a.domain.localeCompare(b.domain));
}

/** What the core stores: the rows with a name; a row still being typed stays in the panel only. */
export function savedCookies(cookies: readonly Cookie[]): Cookie[] {
  return cookies.filter((c) => c.name.trim() !== '');
}

/** A typed new domain: trimmed, one leading dot dropped, lower case; none when blank. */
export function typedDomain(text: string): string | null {
  const t = text.trim().replace(/^\./, '').toLowerCase();
  return t === '' ? null : t;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local "YYYY-MM-DDTHH:MM" of an instant, as a date-and-time field shows it. */
export function expiryFieldText(expires: number | null | undefined): string {
  if (expires == null) return '';
  const d = new Date(expires);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export const EXPIRY_MIN = '1970-01-01T00:00';
export const BEFORE_1970 = 'Cookies cannot expire before 1 January 1970.';

/**
 * The instant of a typed expiry: null for an empty field, an error text for a date the jar
 * cannot hold (before 1970 the core would refuse every later save of the whole list).
 */
export function parseExpiry(text: string): { expires: number | null } | { error: string } {
  if (text === '') return { expires: null };
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
  if (!m) return { error: 'Not a date and time.' };
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v ?? 0));
  // setFullYear keeps years below 100 as written (the Date constructor reads them as 19xx).
  const dt = new Date(0);
  dt.setFullYear(y, mo - 1, d);
  dt.setHours(h, mi, s, 0);
  const at = dt.getTime();
  if (!Number.isFinite(at)) return { error: 'Not a date and time.' };
  if (at < 0) return { error: BEFORE_1970 };
  return { expires: at };
}
