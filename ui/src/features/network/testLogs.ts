// Hop logs in the form the core writes them for a send over TLS with a redirect to a second host
// name, and the odd shapes a failed or partial send leaves. Used by the tests of the views.
import type { CertInfo, Exchange, NetworkLog } from '../../model/response';

const DAY = 86_400_000;
export const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);

export function cert(over: Partial<CertInfo> = {}): CertInfo {
  return {
    subject: 'CN=localhost',
    commonName: 'localhost',
    issuer: 'CN=Molvek Test CA',
    issuerCommonName: 'Molvek Test CA',
    notBefore: NOW - 10 * DAY,
    notAfter: NOW + 355 * DAY,
    altNames: ['localhost', '127.0.0.1'],
    serial: '03:a1:ff',
    signatureAlgorithm: 'sha256WithRSAEncryption',
    publicKey: 'RSA 2048',
    sha256: 'AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89',
    ...over,
  };
}

export const CA = cert({
  subject: 'CN=Molvek Test CA',
  commonName: 'Molvek Test CA',
  altNames: [],
  serial: '01',
  notAfter: NOW + 3650 * DAY,
});

export function hop(over: Partial<Exchange> = {}): Exchange {
  return {
    method: 'GET',
    url: 'https://localhost:8443/start?x=1',
    requestHeaders: [
      { name: 'accept', value: '*/*', source: 'client' },
      { name: 'x-api', value: 'k', source: 'request' },
      { name: 'traceparent', value: '00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01', source: 'trace' },
    ],
    requestBody: null,
    status: 302,
    statusText: 'Found',
    responseHeaders: [['Location', 'https://127.0.0.1:8443/end']],
    httpVersion: 'HTTP/1.1',
    remoteAddr: '127.0.0.1:8443',
    localAddr: '127.0.0.1:50312',
    resolved: ['127.0.0.1', '::1'],
    reused: false,
    tls: {
      version: 'TLSv1.3',
      cipher: 'TLS13_AES_256_GCM_SHA384',
      keyExchange: 'X25519',
      serverName: 'localhost',
      verified: true,
      certificates: [cert(), CA],
    },
    timing: { start: 0, prepare: 0.4, dns: 1.2, connect: 0.3, tls: 6.1, wait: 2.5, download: 0.2, total: 10.7 },
    error: null,
    ...over,
  };
}

/** localhost answers 302 to 127.0.0.1, which answers 200 with JSON. */
export const REDIRECTED: NetworkLog = {
  exchanges: [
    hop(),
    hop({
      url: 'https://127.0.0.1:8443/end',
      status: 200,
      statusText: 'OK',
      responseHeaders: [['content-type', 'application/json'], ['set-cookie', 'sid=1; Path=/']],
      resolved: [],
      tls: { ...hop().tls!, serverName: '127.0.0.1' },
      timing: { start: 11.2, prepare: 0.2, dns: 0, connect: 0.3, tls: 5.4, wait: 1.9, download: 0.4, total: 8.2 },
    }),
  ],
};

/** The same path twice over a kept-alive connection: the second hop has no TLS of its own. */
export const REUSED: NetworkLog = {
  exchanges: [
    hop({ url: 'https://localhost:8443/a', responseHeaders: [['location', '/b']] }),
    hop({
      url: 'https://localhost:8443/b',
      status: 200,
      statusText: 'OK',
      responseHeaders: [],
      reused: true,
      tls: null,
      resolved: [],
      timing: { start: 11, prepare: 0.1, dns: 0, connect: 0, tls: 0, wait: 1, download: 0.3, total: 1.4 },
    }),
  ],
};

export const FAILED_HANDSHAKE: NetworkLog = {
  exchanges: [
    hop({
      status: null,
      statusText: '',
      responseHeaders: [],
      httpVersion: null,
      error: 'invalid peer certificate: UnknownIssuer',
      tls: { version: null, cipher: null, keyExchange: null, serverName: 'localhost', verified: true, certificates: [] },
      timing: { start: 0, prepare: 0.3, dns: 0.8, connect: 0.2, tls: 3, wait: 0, download: 0, total: 4.3 },
    }),
  ],
};
