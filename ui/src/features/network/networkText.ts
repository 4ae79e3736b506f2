// The texts and measures of the network views, kept free of Preact so they can be tested as
// tables: durations, hop status, URL split, axis ticks, certificate validity, the request as sent.
import type { CertInfo, Exchange, NetworkLog, Timing, TlsDetails } from '../../model/response';

export type PhaseKey = 'prepare' | 'dns' | 'connect' | 'tls' | 'wait' | 'download';

export const PHASES: readonly { key: PhaseKey; label: string; hint: string }[] = [
  { key: 'prepare', label: 'Prepare', hint: 'Building the request and getting a connection slot' },
  { key: 'dns', label: 'DNS lookup', hint: 'Resolving the host name to an IP address' },
  { key: 'connect', label: 'TCP connect', hint: 'Opening the TCP connection (or the proxy tunnel)' },
  { key: 'tls', label: 'TLS handshake', hint: 'Negotiating encryption and checking the certificate' },
  { key: 'wait', label: 'Waiting (TTFB)', hint: 'Sending the request and waiting for the first byte of the response' },
  { key: 'download', label: 'Download', hint: 'Receiving the response body' },
];

export const SOURCE_PILLS: Record<string, string | undefined> = { client: 'auto', cookie: 'cookie jar', trace: 'trace' };

/** A phase time as a number: the core writes null for a value it could not measure. */
export function phase(t: Timing | undefined, key: keyof Timing): number {
  const v = t?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function durationText(ms: number): string {
  if (!Number.isFinite(ms)) return '—';
  if (ms >= 1000) return `${(ms / 1000).toFixed(ms >= 10000 ? 1 : 2)} s`;
  if (ms >= 100) return `${Math.round(ms)} ms`;
  if (ms >= 10) return `${ms.toFixed(1)} ms`;
  return `${ms.toFixed(2)} ms`;
}

export type HopTone = 'ok' | 'redirect' | 'fail';

export function hopTone(status: number | null | undefined): HopTone {
  if (status == null) return 'fail';
  if (status < 300) return 'ok';
  if (status < 400) return 'redirect';
  return 'fail';
}

export function statusText(x: Exchange): string {
  return x.status == null ? 'ERR' : String(x.status);
}

export function splitOrigin(url: string): { origin: string; path: string } {
  try {
    const u = new URL(url);
    // An opaque origin (data:, mailto:) is "null": treat the URL as one path.
    if (u.origin === 'null') return { origin: '', path: url };
    return { origin: u.origin, path: `${u.pathname}${u.search}` || '/' };
  } catch {
    return { origin: '', path: url };
  }
}

/** The waterfall's path text of hop k: the origin is left out when it repeats the previous hop's. */
export function hopPathText(exchanges: readonly Exchange[], k: number): string {
  const { origin, path } = splitOrigin(exchanges[k].url);
  const repeated = exchanges.length > 1 && k > 0 && origin !== '' && exchanges[k - 1].url.startsWith(origin);
  return repeated ? path : `${origin}${path}`;
}

/** Where the drawn axis begins: the first hop's start, so time before any hop (the first
 * send's set-up) does not push the bars to the right of an empty axis. */
export function originOf(log: NetworkLog): number {
  if (log.exchanges.length === 0) return 0;
  return Math.min(...log.exchanges.map((x) => phase(x.timing, 'start')));
}

/** The time the drawn hops cover, from the origin; at least 1 ms. */
export function spanOf(log: NetworkLog): number {
  const origin = originOf(log);
  let span = 1;
  for (const x of log.exchanges) span = Math.max(span, phase(x.timing, 'start') + phase(x.timing, 'total') - origin);
  return span;
}

/** Round ticks from 0 to the span, about `steps` of them apart (the step is a round figure). */
export function axisTicks(span: number, steps = 4): { at: number; label: string }[] {
  const t = span / Math.max(1, steps);
  const m = 10 ** Math.floor(Math.log10(t));
  const step = [1, 2, 2.5, 5, 10].map((f) => f * m).find((s) => s >= t) ?? 10 * m;
  const ticks: { at: number; label: string }[] = [];
  // The count is bounded by the step rule (at most five); the guard keeps a bad span finite.
  for (let k = 0; k * step <= span + 1e-9 && k < 20; k++) {
    const at = k * step;
    ticks.push({ at, label: durationText(at).replace('.00 ', ' ') });
  }
  return ticks;
}

/** Segments of one lane as fractions of the span, phases with no time left out. */
export function laneSegments(x: Exchange, span: number, origin = 0): { key: PhaseKey; left: number; width: number; ms: number }[] {
  let at = phase(x.timing, 'start') - origin;
  const out: { key: PhaseKey; left: number; width: number; ms: number }[] = [];
  for (const { key } of PHASES) {
    const ms = phase(x.timing, key);
    if (ms > 0) out.push({ key, left: at / span, width: ms / span, ms });
    at += ms;
  }
  return out;
}

/** The time text of a phase row of the selected hop. */
export function phaseTimeText(x: Exchange, key: PhaseKey): string {
  const ms = phase(x.timing, key);
  if (ms > 0) return durationText(ms);
  if (x.reused && (key === 'dns' || key === 'connect' || key === 'tls')) return 'reused';
  return '—';
}

/** TLS of hop k: its own record, or for a reused https connection the nearest earlier hop's. */
export function tlsOfHop(exchanges: readonly Exchange[], k: number): TlsDetails | null {
  const x = exchanges[k];
  if (x.tls) return x.tls;
  if (!x.url.startsWith('https:') || !x.reused) return null;
  for (let j = k - 1; j >= 0; j--) if (exchanges[j].tls) return exchanges[j].tls ?? null;
  return null;
}

export function phaseSums(log: NetworkLog): { key: PhaseKey; ms: number }[] {
  return PHASES.map(({ key }) => ({ key, ms: log.exchanges.reduce((s, x) => s + phase(x.timing, key), 0) }));
}

export function timingFoot(log: NetworkLog): string | null {
  const last = log.exchanges[log.exchanges.length - 1];
  if (!last?.remoteAddr) return null;
  return [last.httpVersion ?? '', last.remoteAddr, last.tls?.version ?? ''].filter((s) => s !== '').join(' · ');
}

export const DAY_MS = 86_400_000;

export type Tone = 'ok' | 'warn' | 'fail';

/** Validity of a chain certificate (Unix milliseconds) at `now`. */
export function certValidity(c: Pick<CertInfo, 'notBefore' | 'notAfter'>, now: number): { days: number; passed: number; tone: Tone; text: string } {
  const days = Math.floor((c.notAfter - now) / DAY_MS);
  const length = c.notAfter - c.notBefore;
  const passed = length > 0 ? Math.min(1, Math.max(0, (now - c.notBefore) / length)) : now >= c.notAfter ? 1 : 0;
  const tone: Tone = days < 0 ? 'fail' : days < 14 ? 'warn' : 'ok';
  return { days, passed, tone, text: days < 0 ? `expired ${-days} days ago` : `${days} days left` };
}

export { localDate, localDateTime } from '../../model/dates';

export function chainRole(chain: readonly CertInfo[], k: number): 'server' | 'root' | 'intermediate' {
  if (k === 0) return 'server';
  if (k === chain.length - 1 && chain[k].subject === chain[k].issuer) return 'root';
  return 'intermediate';
}

export const ALT_NAMES_SHOWN = 24;

/** The request line, headers and body of a hop as copied. */
export function requestAsSent(x: Exchange): string {
  const line = [x.method, splitOrigin(x.url).path, x.httpVersion ?? 'HTTP/1.1'].join(' ');
  const headers = x.requestHeaders.map((h) => `${h.name}: ${h.value}`);
  return [line, ...headers, '', x.requestBody?.text ?? ''].join('\n');
}

/** A sent body as shown: JSON with two-space indent when it parses, else as sent. */
export function shownBody(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function locationOf(x: Exchange): string | null {
  const h = x.responseHeaders.find(([name]) => name.toLowerCase() === 'location');
  return h ? h[1] : null;
}

export function redirectBadge(hops: number): string | null {
  if (hops <= 1) return null;
  const n = hops - 1;
  return `${n} redirect${n > 1 ? 's' : ''}`;
}

export const DNS_SHOWN = 4;

export function resolvedText(resolved: readonly string[]): string {
  const shown = resolved.slice(0, DNS_SHOWN).join(', ');
  return resolved.length > DNS_SHOWN ? `${shown} +${resolved.length - DNS_SHOWN}` : shown;
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/**
 * A log with every member the views read in place, as the core's reader fills a missing one:
 * logs also come from saved results and older tabs, and a view must not fail on a gap.
 */
export function completeLog(log: NetworkLog | null | undefined): NetworkLog {
  return {
    exchanges: list<Exchange>(log?.exchanges).map((x) => {
      const tls = x?.tls && typeof x.tls === 'object' ? { ...x.tls, serverName: text(x.tls.serverName), certificates: list<CertInfo>(x.tls.certificates).map((c) => ({ ...c, altNames: list<string>(c?.altNames), subject: text(c?.subject), issuer: text(c?.issuer) })) } : null;
      return {
        ...x,
        method: text(x?.method),
        url: text(x?.url),
        statusText: text(x?.statusText),
        requestHeaders: list(x?.requestHeaders),
        responseHeaders: list(x?.responseHeaders),
        resolved: list(x?.resolved),
        reused: x?.reused === true,
        tls,
        timing: x?.timing && typeof x.timing === 'object' ? x.timing : ({} as Timing),
      };
    }),
  };
}
