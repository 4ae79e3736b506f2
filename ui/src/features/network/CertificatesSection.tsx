// The "certificates" section of the settings: verification, trust roots, custom CA files,
// client certificates per host and skipped hosts, each file row inspected by the core, then
// the connection test.
import { Plus, Trash } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { api, chooseFile, errorText, type FileFilter } from '../../ipc';
import { newId } from '../../model/model';
import { ConnectionTest } from './ConnectionTest';
import { HostChips } from './HostChips';
import type { SectionProps } from './ProxySettingsSection';
import {
  certificatesSummary, fileName, fingerprintStart, issuerCommonName, tlsOf, typedHost, validityTag, type CaCert,
  type CertSummary, type ClientCert, type TlsSettings,
} from './settingsText';
import './settings.css';

function pickFile(title: string, filters: FileFilter[]): Promise<string | null> {
  return chooseFile(title, { filters: [...filters, { name: 'All files', extensions: ['*'] }] });
}

type Inspection = { state: 'loading' } | { state: 'ok'; summary: CertSummary } | { state: 'error'; text: string };

/** Inspects again whenever the key changes; a late answer for an older key is dropped. */
function useInspection(key: string, inspect: () => Promise<unknown>): Inspection {
  const [result, setResult] = useState<{ key: string; value: Inspection }>({ key, value: { state: 'loading' } });
  useEffect(() => {
    let current = true;
    setResult({ key, value: { state: 'loading' } });
    inspect().then(
      (s) => current && setResult({ key, value: { state: 'ok', summary: s as CertSummary } }),
      (e: unknown) => current && setResult({ key, value: { state: 'error', text: errorText(e) } }),
    );
    return () => void (current = false);
  }, [key]);
  return result.key === key ? result.value : { state: 'loading' };
}

function Status({ i, children }: { i: Inspection; children: (s: CertSummary) => preact.ComponentChildren }) {
  if (i.state === 'loading') return <span class="muted"> Reading…</span>;
  if (i.state === 'error') return <span class="cert-error">{i.text}</span>;
  return <>{children(i.summary)}</>;
}

function Tag({ s }: { s: CertSummary }) {
  const t = validityTag(s, Date.now());
  return (
    <span class={`cert-tag ${t.tone}`} title={t.title}>
      {t.text}
    </span>
  );
}

function CaRow({ ca, onChange, onRemove }: { ca: CaCert; onChange(c: CaCert): void; onRemove(): void }) {
  const i = useInspection(ca.path, () => api.certInspectCa(ca.path));
  const s = i.state === 'ok' ? i.summary : null;
  return (
    <div class="cert-row">
      <button type="button" role="switch" aria-checked={ca.enabled} class={ca.enabled ? 'switch on' : 'switch'} onClick={() => onChange({ ...ca, enabled: !ca.enabled })} />
      <div class="cert-row-main">
        <div>
          <b>{ca.name || s?.name || fileName(ca.path)}</b>
          {s && s.count > 1 && <span class="cert-tag">{`${s.count} certificates`}</span>}
          {s?.selfSigned && <span class="cert-tag">Root</span>}
          {s && <Tag s={s} />}
        </div>
        <div class="small-text">
          <Status i={i}>{(x) => <span class="muted">{`Issued by ${issuerCommonName(x.issuer)} · ${x.keyType} · ${fingerprintStart(x.sha256)}`}</span>}</Status>
        </div>
      </div>
      <button type="button" class="icon-btn" title="Remove" onClick={onRemove}>
        <Trash size={13} />
      </button>
    </div>
  );
}

function ClientRow({ cert, onChange, onRemove }: { cert: ClientCert; onChange(c: ClientCert): void; onRemove(): void }) {
  const key = JSON.stringify([cert.certPath, cert.keyPath, cert.pfxPath, cert.passphrase]);
  const i = useInspection(key, () => api.certInspectClient(cert));
  const pfx = cert.pfxPath !== '';
  return (
    <div class="cert-row">
      <button type="button" role="switch" aria-checked={cert.enabled} class={cert.enabled ? 'switch on' : 'switch'} onClick={() => onChange({ ...cert, enabled: !cert.enabled })} />
      <div class="cert-row-main">
        <div>
          <b class="mono" title="Sent to hosts that match">
            {cert.host === '*' ? 'All hosts' : cert.host}
          </b>
          <span class="cert-tag">{pfx ? 'PFX' : 'PEM'}</span>
          {i.state === 'ok' && <Tag s={i.summary} />}
        </div>
        <div class="small-text muted mono">{pfx ? fileName(cert.pfxPath) : [cert.certPath, cert.keyPath].filter((p) => p !== '').map(fileName).join(' + ')}</div>
        <div class="small-text">
          <Status i={i}>
            {(x) => (
              <span>
                <b>{x.name}</b>
                {` · issued by ${issuerCommonName(x.issuer)} · ${x.keyType}`}
                {x.count > 1 && ` · chain of ${x.count}`}
              </span>
            )}
          </Status>
        </div>
      </div>
      <button type="button" class="icon-btn" title="Remove" onClick={onRemove}>
        <Trash size={13} />
      </button>
    </div>
  );
}

function AddClientForm({ onAdd, onCancel }: { onAdd(c: ClientCert): void; onCancel(): void }) {
  const [host, setHost] = useState('');
  const [pfx, setPfx] = useState(false);
  const [files, setFiles] = useState({ certPath: '', keyPath: '', pfxPath: '', passphrase: '' });
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = host.trim() !== '' && (pfx ? files.pfxPath !== '' : files.certPath !== '') && !checking;
  const choose = async (member: 'certPath' | 'keyPath' | 'pfxPath', title: string, extensions: string[]) => {
    try {
      const path = await pickFile(title, [{ name: title, extensions }]);
      if (path !== null) setFiles((f) => ({ ...f, [member]: path }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const add = async () => {
    const entry: ClientCert = {
      id: newId(),
      host: typedHost(host),
      ...(pfx ? { certPath: '', keyPath: '', pfxPath: files.pfxPath, passphrase: files.passphrase } : { certPath: files.certPath, keyPath: files.keyPath, pfxPath: '', passphrase: '' }),
      enabled: true,
    };
    setChecking(true);
    setError(null);
    try {
      await api.certInspectClient(entry);
      onAdd(entry);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  return (
    <div class="cert-add-form">
      <label>
        Host
        <input type="text" spellcheck={false} aria-label="Host" placeholder="api.example.com" value={host} onInput={(e) => setHost((e.target as HTMLInputElement).value)} />
      </label>
      <div class="seg">
        <button type="button" class={!pfx ? 'seg-item on' : 'seg-item'} onClick={() => setPfx(false)}>
          PEM (.crt + .key)
        </button>
        <button type="button" class={pfx ? 'seg-item on' : 'seg-item'} onClick={() => setPfx(true)}>
          PFX / P12
        </button>
      </div>
      {pfx ? (
        <>
          <div>
            File{' '}
            <button type="button" class="btn btn-sm" onClick={() => void choose('pfxPath', 'PKCS#12', ['pfx', 'p12'])}>
              {files.pfxPath ? fileName(files.pfxPath) : 'Choose .pfx or .p12…'}
            </button>
          </div>
          <label>
            Passphrase
            <input type="password" aria-label="Passphrase" placeholder="Leave empty if none" value={files.passphrase} onInput={(e) => setFiles({ ...files, passphrase: (e.target as HTMLInputElement).value })} />
          </label>
        </>
      ) : (
        <>
          <div>
            Files{' '}
            <button type="button" class="btn btn-sm" onClick={() => void choose('certPath', 'Certificate', ['pem', 'crt', 'cer', 'der'])}>
              {files.certPath ? fileName(files.certPath) : 'Certificate…'}
            </button>{' '}
            <button type="button" class="btn btn-sm" onClick={() => void choose('keyPath', 'Private key', ['key', 'pem'])}>
              {files.keyPath ? fileName(files.keyPath) : 'Private key…'}
            </button>
          </div>
          <div class="muted small-text">The key may also sit in the certificate file; then leave Private key empty. Encrypted keys need PFX.</div>
        </>
      )}
      {error && (
        <div class="cert-error" role="alert">
          {error}
        </div>
      )}
      <div class="cert-add-buttons">
        <button type="button" class="btn btn-sm btn-ghost" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-sm btn-primary" disabled={!ready} onClick={() => void add()}>
          <Plus size={12} /> Add certificate
        </button>
      </div>
    </div>
  );
}

export function CertificatesSection({ options, onChange }: SectionProps) {
  const tls = tlsOf(options);
  const verify = options.verifyTls !== false;
  const [adding, setAdding] = useState(false);
  const [pickError, setPickError] = useState<string | null>(null);
  const setTls = (patch: Partial<TlsSettings>) => onChange({ ...options, tls: { ...tls, ...patch } });
  const addCa = async () => {
    try {
      const path = await pickFile('CA certificate', [{ name: 'CA certificate', extensions: ['pem', 'crt', 'cer', 'der'] }]);
      if (path === null || tls.ca.some((c) => c.path === path)) return;
      setTls({ ca: [...tls.ca, { id: newId(), name: '', path, enabled: true }] });
    } catch (e) {
      setPickError(errorText(e));
    }
  };
  const skip = (typed: string) => {
    const host = typedHost(typed);
    if (host !== '' && !tls.insecureHosts.includes(host)) setTls({ insecureHosts: [...tls.insecureHosts, host] });
  };
  return (
    <div class="settings-section certificates-section">
      <div class="net-summary-card muted">{certificatesSummary(verify, tls).join(' · ')}</div>
      <div class="settings-row">
        <div>
          <div>Verify SSL certificates</div>
          <div class="muted small-text">Turn off only for local servers. To skip one dev host instead, add it below.</div>
        </div>
        <button type="button" role="switch" aria-label="Verify SSL certificates" aria-checked={verify} class={verify ? 'switch on' : 'switch'} onClick={() => onChange({ ...options, verifyTls: !verify })} />
      </div>
      <div class="settings-row">
        <div>
          <div>Trust certificates from this computer</div>
          <div class="muted small-text">Also trust CAs installed in the operating system, such as a company root, besides the built-in Mozilla list.</div>
        </div>
        <button type="button" role="switch" aria-label="Trust certificates from this computer" aria-checked={tls.useSystemCa} class={tls.useSystemCa ? 'switch on' : 'switch'} onClick={() => setTls({ useSystemCa: !tls.useSystemCa })} />
      </div>
      <h4 class="cert-heading">
        Custom CA certificates
        <button type="button" class="link-btn" onClick={() => void addCa()}>
          <Plus size={12} /> Add CA file
        </button>
      </h4>
      {pickError && <div class="cert-error">{pickError}</div>}
      {tls.ca.length === 0 ? (
        <button type="button" class="cert-empty" onClick={() => void addCa()}>
          <b>Trust a private CA</b>
          <span class="muted">For internal servers signed by your company or a dev CA. PEM, CRT or DER; bundles work.</span>
        </button>
      ) : (
        tls.ca.map((ca) => (
          <CaRow
            key={ca.id}
            ca={ca}
            onChange={(c) => setTls({ ca: tls.ca.map((x) => (x.id === ca.id ? c : x)) })}
            onRemove={() => setTls({ ca: tls.ca.filter((x) => x.id !== ca.id) })}
          />
        ))
      )}
      <h4 class="cert-heading">
        Client certificates
        {!adding && (
          <button type="button" class="link-btn" onClick={() => setAdding(true)}>
            <Plus size={12} /> Add certificate
          </button>
        )}
      </h4>
      {tls.client.length === 0 && !adding && (
        <button type="button" class="cert-empty" onClick={() => setAdding(true)}>
          <b>Sign in with a certificate</b>
          <span class="muted">For APIs that use mutual TLS. Pick a certificate per host; the most specific host wins.</span>
        </button>
      )}
      {adding && (
        <AddClientForm
          onCancel={() => setAdding(false)}
          onAdd={(c) => {
            setTls({ client: [...tls.client, c] });
            setAdding(false);
          }}
        />
      )}
      {tls.client.map((c) => (
        <ClientRow
          key={c.id}
          cert={c}
          onChange={(n) => setTls({ client: tls.client.map((x) => (x.id === c.id ? n : x)) })}
          onRemove={() => setTls({ client: tls.client.filter((x) => x.id !== c.id) })}
        />
      ))}
      <h4 class="cert-heading">Skip verification for</h4>
      <HostChips
        label="Skip verification for"
        entries={tls.insecureHosts}
        removeTitle={(h) => `Verify ${h} again`}
        emptyPlaceholder="localhost:8443, *.dev.local"
        onAdd={skip}
        onRemove={(h) => setTls({ insecureHosts: tls.insecureHosts.filter((x) => x !== h) })}
      />
      <ConnectionTest options={options} />
    </div>
  );
}
