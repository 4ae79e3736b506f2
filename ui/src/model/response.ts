// The response record as the core writes it (camelCase JSON), with the hop log of a send.

/** A header as received: [name, value]; a name may occur more than once. */
export type HeaderPair = [string, string];

export type HeaderSource = 'request' | 'client' | 'cookie' | 'trace';

export interface SentHeader {
  name: string;
  value: string;
  source: HeaderSource;
}

export interface SentBody {
  kind: 'text' | 'form' | 'multipart';
  /** Cut to the send's limit; `truncated` says whether it was. */
  text: string;
  sizeBytes: number;
  truncated: boolean;
}

export interface CertInfo {
  subject: string;
  commonName?: string | null;
  issuer: string;
  issuerCommonName?: string | null;
  notBefore: number;
  notAfter: number;
  altNames: string[];
  serial: string;
  signatureAlgorithm: string;
  publicKey: string;
  sha256: string;
}

export interface TlsDetails {
  version?: string | null;
  cipher?: string | null;
  keyExchange?: string | null;
  serverName: string;
  verified: boolean;
  /** End-entity certificate first. */
  certificates: CertInfo[];
}

/** Phase times of one hop in milliseconds; null where the core measured no finite value. */
export interface Timing {
  start: number | null;
  prepare: number | null;
  dns: number | null;
  connect: number | null;
  tls: number | null;
  wait: number | null;
  download: number | null;
  total: number | null;
}

/** One hop of a send: what really went out and what came back. */
export interface Exchange {
  method: string;
  url: string;
  requestHeaders: SentHeader[];
  requestBody?: SentBody | null;
  status?: number | null;
  statusText: string;
  responseHeaders: HeaderPair[];
  httpVersion?: string | null;
  remoteAddr?: string | null;
  localAddr?: string | null;
  resolved: string[];
  reused: boolean;
  tls?: TlsDetails | null;
  timing: Timing;
  error?: string | null;
}

export interface NetworkLog {
  exchanges: Exchange[];
}

export type ProxyMode = 'system' | 'none' | 'manual';

/** The connection settings in effect for a send. */
export interface NetworkInfo {
  proxyMode: ProxyMode;
  proxy?: string | null;
  clientCert?: string | null;
  verifyTls: boolean;
  customCa: number;
}

export interface SseEvent {
  event: string;
  data: string;
  id?: string | null;
  retry?: number | null;
  comment: boolean;
  atMs: number;
}

export interface SseStream {
  events: SseEvent[];
  /** True when the user stopped the stream, false when the server ended it. */
  stopped: boolean;
  /** Events the page no longer keeps from the front of a very long stream (the page's own count, never the core's). */
  dropped?: number;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  headers: HeaderPair[];
  /** Text, or base64 when `bodyIsBase64`. */
  body: string;
  bodyIsBase64: boolean;
  sizeBytes: number;
  timeMs: number;
  finalUrl: string;
  traceId?: string | null;
  sentAtMs?: number;
  timeline?: NetworkLog | null;
  network?: NetworkInfo | null;
  sse?: SseStream | null;
}

/** What a failed send, stream, gRPC call or introspection rejects with. */
export interface SendError {
  message: string;
  timeline: NetworkLog | null;
}
