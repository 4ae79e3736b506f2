// The card that closes both network sections: one GET with the current settings, shown as the
// steps it took (from, proxy, TLS, server) with the core's advice when it failed.
import { Play } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { api, errorText } from '../../ipc';
import type { SendOptions } from '../../model/types';
import { readKey, writeKey } from '../../state/storage';
import type { NetworkTestResult } from '../../model/network';
import { issuerCommonName, validityTag } from './settingsText';
export type { NetworkTestResult };
import './settings.css';

export const TEST_URL_KEY = 'molvek.networkTestUrl';
const DEFAULT_URL = 'https://example.com';

/** What is shown when the call itself fails. */
export function failedCall(url: string, e: unknown): NetworkTestResult {
  return {
    ok: false, url, status: null, timeMs: 0, httpVersion: '',
    network: { proxyMode: 'system', proxy: null, clientCert: null, verifyTls: true, customCa: 0 },
    serverCert: null, error: errorText(e), hint: null,
  };
}

export function testSteps(r: NetworkTestResult, now: number): [string, string][] {
  const n = r.network ?? failedCall(r.url, '').network;
  const steps: [string, string][] = [['From', `Molvek${n.clientCert ? ` with ${n.clientCert}` : ''}`]];
  steps.push(['Proxy', n.proxy ? n.proxy : n.proxyMode === 'system' ? 'System settings (direct unless one is set)' : 'Direct']);
  if (r.url.startsWith('https:')) {
    if (r.serverCert) {
      const c = r.serverCert;
      steps.push(['TLS', `${c.name} · issued by ${issuerCommonName(c.issuer)} ${validityTag(c, now).text}${n.verifyTls ? '' : ' not verified'}`]);
    } else if (n.verifyTls) {
      const cas = n.customCa > 0 ? `${n.customCa} custom CA${n.customCa > 1 ? 's' : ''} + ` : '';
      steps.push(['TLS', `Verifying with ${cas}trusted roots`]);
    } else steps.push(['TLS', 'Verification off']);
  }
  steps.push(['Server', r.ok ? `${r.status ?? ''} · ${r.timeMs} ms${r.httpVersion ? ` · ${r.httpVersion}` : ''}` : (r.error ?? '')]);
  return steps;
}

export function ConnectionTest({ options }: { options: SendOptions }) {
  const [url, setUrl] = useState(() => readKey(TEST_URL_KEY) ?? DEFAULT_URL);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<NetworkTestResult | null>(null);
  const latest = useRef(0);
  const run = async () => {
    if (url.trim() === '' || running) return;
    writeKey(TEST_URL_KEY, url);
    const n = ++latest.current;
    setRunning(true);
    let r: NetworkTestResult;
    try {
      r = await api.networkTest(url, options);
    } catch (e) {
      r = failedCall(url, e);
    }
    if (n !== latest.current) return;
    setRunning(false);
    setResult(r);
  };
  return (
    <section class="connection-test">
      <h4>Test connection</h4>
      <div class="connection-test-row">
        <input type="text" spellcheck={false} aria-label="Test URL" value={url} onInput={(e) => setUrl((e.target as HTMLInputElement).value)} onKeyDown={(e) => e.key === 'Enter' && void run()} />
        <button type="button" class="btn btn-sm" disabled={url.trim() === '' || running} onClick={() => void run()}>
          <Play size={12} /> Test
        </button>
      </div>
      {result === null ? (
        <div class="muted">Sends one GET with these settings and shows how it got there: proxy, certificates and the server's answer.</div>
      ) : (
        <dl class={result.ok ? 'connection-steps ok' : 'connection-steps fail'}>
          {testSteps(result, Date.now()).map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
          {result.hint && <div class="connection-hint">{result.hint}</div>}
        </dl>
      )}
    </section>
  );
}
