import { describe, expect, it } from 'vitest';
import {
  addBypass, bypassEntries, certificatesSummary, indicator, issuerCommonName, networkChips, parseProxyUrl, proxySummary,
  proxyUrlText, removeBypass, tlsOf, typedHost, typedPort, typedProxyHost, validityTag, withProxyType,
} from './settingsText';

const NOW = Date.UTC(2026, 5, 1, 12);
const DAY = 86_400;
const at = (days: number) => Math.floor(NOW / 1000) + days * DAY;

describe('proxy address', () => {
  it.each<[string, { scheme: string; host: string; port: string }, string]>([
    ['socks5://Proxy.corp:1080', { scheme: 'socks5', host: 'Proxy.corp', port: '1080' }, 'socks5://Proxy.corp:1080'],
    ['HTTP://p/x', { scheme: 'http', host: 'p', port: '' }, 'http://p'],
    ['  proxy.corp:3128 ', { scheme: 'http', host: 'proxy.corp:3128', port: '' }, 'http://proxy.corp:3128'],
    ['', { scheme: 'http', host: '', port: '' }, ''],
  ])('%j', (url, parsed, back) => {
    expect(parseProxyUrl(url)).toEqual(parsed);
    expect(proxyUrlText(parsed)).toBe(back);
  });

  it('choosing a type fills its default port only when none is entered', () => {
    expect(withProxyType({ scheme: 'http', host: 'h', port: '' }, 'socks5').port).toBe('1080');
    expect(withProxyType({ scheme: 'http', host: 'h', port: '9' }, 'https').port).toBe('9');
    expect(typedProxyHost('http://h.corp')).toBe('h.corp');
    expect(typedPort('8a0:8')).toBe('808');
  });
});

describe('bypass', () => {
  it('splits at commas and line feeds, adds each new entry once', () => {
    expect(bypassEntries(' a, ,b\n c ,')).toEqual(['a', 'b', 'c']);
    expect(addBypass('localhost, 127.0.0.1', '10.0.0.0/8,localhost\n.internal, .internal')).toBe('localhost, 127.0.0.1, 10.0.0.0/8, .internal');
    expect(removeBypass('a, b, c', 'b')).toBe('a, c');
  });
});

describe('summaries', () => {
  it.each<[object, string, string]>([
    [{ mode: 'manual', url: 'socks5h://p:1080', username: 'ann', password: '', bypass: 'a' }, 'Through p:1080', 'SOCKS5h proxy, signed in as ann. 1 host go direct.'],
    [{ mode: 'manual', url: 'quic://p', username: '', password: '', bypass: '' }, 'Through p', 'QUIC proxy. Every request uses it.'],
    [{ mode: 'manual', url: 'http://p', username: '', password: '', bypass: 'a,b' }, 'Through p', 'HTTP proxy. 2 hosts go direct.'],
    [{ mode: 'manual', url: '', username: '', password: '', bypass: '' }, 'Proxy not set yet', "Enter the proxy's address below. Requests fail until it is set."],
  ])('%j', (p, title, text) => expect(proxySummary(p as never)).toEqual({ title, text }));

  it('certificates', () => {
    const tls = tlsOf({ tls: { ca: [{ id: 'a', name: '', path: 'x', enabled: true }], insecureHosts: ['a', 'b'], client: [] } });
    expect(certificatesSummary(true, tls)).toEqual(['Verified · 2 host exceptions', '1 custom CA · + system store', '0 client certs · No mutual TLS']);
    expect(certificatesSummary(false, { ...tls, useSystemCa: false })[0]).toBe('Not verified · Any certificate accepted');
    const one = { ...tls, client: [{ id: 'c', host: 'h', cert: 'c.pem', key: 'k.pem', enabled: true }, { id: 'd', host: 'g', cert: 'd.pem', key: 'k.pem', enabled: false }] };
    expect(certificatesSummary(true, one as never)[2]).toBe('1 client cert · Mutual TLS');
  });

  it.each<[string, string]>([
    ['https://Host:8443/path?q', 'Host:8443'],
    ['  api.test ', 'api.test'],
  ])('typed host %j', (text, host) => expect(typedHost(text)).toBe(host));
});

describe('validity tags', () => {
  it.each<[string, number, number, string, string]>([
    ['not yet', 2, 90, 'Not valid until', 'warn'],
    ['expired', -90, -1, 'Expired', 'fail'],
    ['today', -90, 0.5, 'Expires today', 'warn'],
    ['20 days', -90, 20.5, 'Expires in 20 days', 'warn'],
    ['45 days', -90, 45.5, 'Expires in 45 days', 'good'],
    ['90 days', -90, 90.5, 'Valid until', 'good'],
  ])('%s', (_n, from, until, text, tone) => {
    const t = validityTag({ notBefore: at(from), notAfter: at(until) }, NOW);
    expect(t.text.startsWith(text)).toBe(true);
    expect(t.tone).toBe(tone);
    expect(t.title).toContain(' → ');
  });

  it('the issuer name', () => {
    expect(issuerCommonName('C=US, CN= Dev CA , O=x')).toBe('Dev CA');
    expect(issuerCommonName('O=Only')).toBe('O=Only');
  });
});

describe('meta chips and indicator', () => {
  it('chips of a proxied, unverified https send with a client certificate', () => {
    const chips = networkChips({ proxyMode: 'manual', proxy: 'http://p:3128', clientCert: 'me (client.pem)', verifyTls: false, customCa: 0 }, 'https://h/');
    expect(chips.map((c) => c.text)).toEqual(['p:3128', 'me', ' Not verified']);
    expect(networkChips({ proxyMode: 'system', verifyTls: false, customCa: 0 }, 'http://h/')).toEqual([]);
    expect(networkChips(null, 'https://h/')).toEqual([]);
  });

  const client = { id: 'c', host: '*', certPath: 'a', keyPath: '', pfxPath: '', passphrase: '', enabled: true };
  it.each<[string, object, string | null, string | null]>([
    ['SSL off wins', { verifyTls: false, proxy: { mode: 'manual', url: 'http://p:1' } }, ' SSL off', 'certificates'],
    ['a proxy host', { proxy: { mode: 'manual', url: 'http://p:1' }, tls: { client: [client] } }, 'p', 'proxy'],
    ['no proxy', { proxy: { mode: 'none' } }, 'Direct', 'proxy'],
    ['client certificates only', { tls: { client: [client] } }, 'mTLS', 'certificates'],
    ['nothing unusual', { proxy: { mode: 'manual', url: '' } }, null, null],
  ])('%s', (_n, options, label, section) => {
    const i = indicator(options as never);
    expect(i?.label ?? null).toBe(label);
    expect(i?.section ?? null).toBe(section);
  });

  it('the tooltip lines', () => {
    expect(indicator({ proxy: { mode: 'manual', url: 'http://p:1' }, tls: { client: [client, client] } })!.title).toBe('Proxy: http://p:1\n2 client certificates');
  });
});
