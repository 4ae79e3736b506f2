// The rules of the network settings views, free of Preact: the proxy address, the bypass list,
// the summary lines, certificate validity tags, the response's network chips and the top-bar
// indicator.
import type { NetworkInfo } from '../../model/response';
import type { SendOptions } from '../../model/types';
import { localDate, localDateTime } from '../../model/dates';
import type { CertSummary, TlsSettings, ProxySettings } from '../../model/network';
export type { CaCert, CertSummary, ClientCert, ProxySettings, TlsSettings } from '../../model/network';

const str = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const arr = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The workspace's proxy with every absent member at the settings view's value. */
export function proxyOf(options: SendOptions): ProxySettings {
  const p = (options.proxy ?? {}) as Record<string, unknown>;
  const mode = p.mode === 'none' || p.mode === 'manual' ? p.mode : 'system';
  return { mode, url: str(p.url), username: str(p.username), password: str(p.password), bypass: str(p.bypass, 'localhost, 127.0.0.1') };
}

export function tlsOf(options: SendOptions): TlsSettings {
  const t = (options.tls ?? {}) as Record<string, unknown>;
  return { useSystemCa: t.useSystemCa !== false, ca: arr(t.ca), client: arr(t.client), insecureHosts: arr<string>(t.insecureHosts).filter((h) => typeof h === 'string') };
}

export const PROXY_TYPES = [
  { scheme: 'http', label: 'HTTP', port: '8080' },
  { scheme: 'https', label: 'HTTPS', port: '443' },
  { scheme: 'socks5', label: 'SOCKS5', port: '1080' },
  { scheme: 'socks5h', label: 'SOCKS5h', port: '1080' },
] as const;

export interface ProxyAddress {
  scheme: string;
  host: string;
  port: string;
}

export function parseProxyUrl(url: string): ProxyAddress {
  const m = /^([A-Za-z0-9_]+):\/\/([^/:]*)(?::(\d*))?/.exec(url.trim());
  if (!m) return { scheme: 'http', host: url.trim(), port: '' };
  return { scheme: m[1].toLowerCase(), host: m[2], port: m[3] ?? '' };
}

export function proxyUrlText(a: ProxyAddress): string {
  if (a.host === '') return '';
  return `${a.scheme}://${a.host}${a.port !== '' ? `:${a.port}` : ''}`;
}

/** Choosing a type keeps the entered port or puts in the type's default. */
export function withProxyType(a: ProxyAddress, scheme: string): ProxyAddress {
  const type = PROXY_TYPES.find((t) => t.scheme === scheme);
  return { ...a, scheme, port: a.port !== '' ? a.port : (type?.port ?? '') };
}

/** A typed host loses a leading scheme and "://". */
export function typedProxyHost(text: string): string {
  return text.replace(/^[A-Za-z0-9_]+:\/\//, '');
}

export function typedPort(text: string): string {
  return text.replace(/\D/g, '');
}

export function bypassEntries(text: string): string[] {
  return text.split(/[,\n]/).map((s) => s.trim()).filter((s) => s !== '');
}

/** The bypass text after adding a typed text: each new piece once, in typed order. */
export function addBypass(bypass: string, typed: string): string {
  const entries = bypassEntries(bypass);
  for (const e of bypassEntries(typed)) if (!entries.includes(e)) entries.push(e);
  return entries.join(', ');
}

export function removeBypass(bypass: string, entry: string): string {
  return bypassEntries(bypass).filter((e) => e !== entry).join(', ');
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;

export function proxyTypeLabel(scheme: string): string {
  return PROXY_TYPES.find((t) => t.scheme === scheme)?.label ?? scheme.toUpperCase();
}

export function proxySummary(p: ProxySettings): { title: string; text: string } {
  if (p.mode === 'none') return { title: 'Direct connection', text: 'Requests go straight to the server, ignoring system proxy settings and HTTP(S)_PROXY.' };
  if (p.mode === 'system')
    return { title: 'Same as your computer', text: 'Uses the proxy from your system network settings or the HTTP_PROXY / HTTPS_PROXY variables, if any.' };
  const a = parseProxyUrl(p.url);
  if (a.host === '') return { title: 'Proxy not set yet', text: 'Enter the proxy\'s address below. Requests fail until it is set.' };
  const n = bypassEntries(p.bypass).length;
  const signed = p.username !== '' ? `, signed in as ${p.username}` : '';
  return {
    title: `Through ${a.host}${a.port !== '' ? `:${a.port}` : ''}`,
    text: `${proxyTypeLabel(a.scheme)} proxy${signed}. ${n > 0 ? `${plural(n, 'host')} go direct.` : 'Every request uses it.'}`,
  };
}

/** A typed host of a client certificate or a skipped host: no scheme, nothing from the first "/". */
export function typedHost(text: string): string {
  return text.trim().replace(/^https?:\/\//i, '').replace(/\/.*$/, '');
}

const DAY_S = 86_400;

export type Tone = 'good' | 'warn' | 'fail';

const date = (seconds: number) => localDate(seconds * 1000);
const dateTime = (seconds: number) => localDateTime(seconds * 1000);

export function validityTag(c: Pick<CertSummary, 'notBefore' | 'notAfter'>, nowMs: number): { text: string; tone: Tone; title: string } {
  const now = nowMs / 1000;
  const title = `${dateTime(c.notBefore)} → ${dateTime(c.notAfter)}`;
  if (c.notBefore > now) return { text: `Not valid until ${date(c.notBefore)}`, tone: 'warn', title };
  const n = Math.floor((c.notAfter - now) / DAY_S);
  const tone: Tone = n < 0 ? 'fail' : n < 30 ? 'warn' : 'good';
  if (n < 0) return { text: `Expired ${date(c.notAfter)}`, tone, title };
  if (n < 1) return { text: 'Expires today', tone, title };
  if (n < 60) return { text: `Expires in ${n} days`, tone, title };
  return { text: `Valid until ${date(c.notAfter)}`, tone, title };
}

/** The text after "CN=" up to the next ",", or the whole issuer. */
export function issuerCommonName(issuer: string): string {
  const m = /CN=([^,]*)/.exec(issuer);
  return m ? m[1].trim() : issuer;
}

export function fingerprintStart(sha256: string): string {
  return sha256.split(':').slice(0, 8).join(':');
}

export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

export function certificatesSummary(verifyTls: boolean, tls: TlsSettings): string[] {
  const skipped = tls.insecureHosts.length;
  const cas = tls.ca.filter((c) => c.enabled).length;
  const clients = tls.client.filter((c) => c.enabled).length;
  return [
    verifyTls ? (skipped > 0 ? `Verified · ${plural(skipped, 'host exception')}` : 'Verified · Every HTTPS host') : 'Not verified · Any certificate accepted',
    `${cas} custom CA${cas === 1 ? '' : 's'} · ${tls.useSystemCa ? '+ system store' : 'Mozilla roots only'}`,
    // Without an enabled client certificate no request proves who it is.
    `${clients} client cert${clients === 1 ? '' : 's'} · ${clients > 0 ? 'Mutual TLS' : 'No mutual TLS'}`,
  ];
}

export interface Chip {
  text: string;
  title: string;
}

/** The chips of a response's meta line that tell how it went out. */
export function networkChips(info: NetworkInfo | null | undefined, url: string): Chip[] {
  if (!info) return [];
  const chips: Chip[] = [];
  if (info.proxy) chips.push({ text: info.proxy.replace(/^[A-Za-z0-9_]+:\/\//, ''), title: `Sent through the proxy ${info.proxy}` });
  if (url.startsWith('https:')) {
    if (info.clientCert) chips.push({ text: info.clientCert.replace(/ \([^)]*\)$/, ''), title: `Client certificate: ${info.clientCert}` });
    if (!info.verifyTls) chips.push({ text: ' Not verified', title: "The server's certificate was not verified" });
  }
  return chips;
}

export interface Indicator {
  label: string;
  title: string;
  section: 'proxy' | 'certificates';
  warn: boolean;
  count: number;
}

export function indicator(options: SendOptions): Indicator | null {
  if (options.verifyTls === false)
    return { label: ' SSL off', title: 'SSL certificates are not verified (Settings → Certificates)', section: 'certificates', warn: true, count: 0 };
  const p = proxyOf(options);
  const host = p.mode === 'manual' ? parseProxyUrl(p.url).host : '';
  const clients = tlsOf(options).client.filter((c) => c.enabled).length;
  if (host === '' && p.mode !== 'none' && clients === 0) return null;
  const lines = [
    ...(host !== '' ? [`Proxy: ${p.url}`] : p.mode === 'none' ? ['No proxy'] : []),
    ...(clients > 0 ? [plural(clients, 'client certificate')] : []),
  ];
  return {
    label: host !== '' ? host : p.mode === 'none' ? 'Direct' : 'mTLS',
    title: lines.join('\n'),
    section: host !== '' || p.mode === 'none' ? 'proxy' : 'certificates',
    warn: false,
    count: host !== '' ? clients : 0,
  };
}
