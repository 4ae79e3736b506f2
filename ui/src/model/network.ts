// The network settings of the send options and the records the certificate and connection
// checks answer.

export interface ProxySettings {
  mode: 'system' | 'none' | 'manual';
  url: string;
  username: string;
  password: string;
  bypass: string;
}

export interface CaCert {
  id: string;
  name: string;
  path: string;
  enabled: boolean;
}

export interface ClientCert {
  id: string;
  host: string;
  certPath: string;
  keyPath: string;
  pfxPath: string;
  passphrase: string;
  enabled: boolean;
}

export interface TlsSettings {
  useSystemCa: boolean;
  ca: CaCert[];
  client: ClientCert[];
  insecureHosts: string[];
}

/** The summary of a certificate file or a server certificate; validity in Unix seconds. */
export interface CertSummary {
  subject: string;
  issuer: string;
  name: string;
  sans: string[];
  notBefore: number;
  notAfter: number;
  sha256: string;
  isCa: boolean;
  selfSigned: boolean;
  count: number;
  hasKey: boolean;
  keyType: string;
}

export interface NetworkTestResult {
  ok: boolean;
  url: string;
  status: number | null;
  timeMs: number;
  httpVersion: string;
  network: { proxyMode: string; proxy: string | null; clientCert: string | null; verifyTls: boolean; customCa: number };
  serverCert: CertSummary | null;
  error: string | null;
  hint: string | null;
}
