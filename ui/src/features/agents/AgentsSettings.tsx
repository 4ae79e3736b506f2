// The AI agents section of the settings: the server's switch and access level, the client
// set-ups, port and token, the tools agents get, the trusted clients and the activity log.
// Every change goes to the core; the new status comes back through the subscription.
import type { ComponentChildren } from 'preact';
import { Copy, Eye, EyeOff, Loader2, Lock, Pencil, RefreshCw, ShieldQuestion, Trash2, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, mcpApi, writeClipboard } from '../../ipc';
import type { McpAccess, McpSettings, McpStatus } from '../../model/services';
import { readKey, writeKey } from '../../state/storage';
import { Segmented, SettingRow, Switch } from '../../ui-kit';
import { ActivityList } from './ActivityList';
import { CLIENT_KEY, CLIENTS, clientOf, maskToken, shownText, type ClientSetup } from './setups';
import { mcpStatus, useMcpStatus, type McpStatusStore } from './status';

export const ACCESS_LEVELS: { value: McpAccess; label: string; icon: ComponentChildren; text: string }[] = [
  {
    value: 'read',
    label: 'Read only',
    icon: <Lock size={13} />,
    text: 'Agents can list collections, read requests, environments and history. Tools that send or edit are not offered.',
  },
  {
    value: 'ask',
    label: 'Ask me first',
    icon: <ShieldQuestion size={13} />,
    text: 'Agents can also send requests, run collections and save requests, but Molvek shows you each one and waits for you to allow it.',
  },
  {
    value: 'write',
    label: 'Don\'t ask',
    icon: <Pencil size={13} />,
    text: 'Agents send and edit without asking. Protected environments still ask every time, and every call is listed below.',
  },
];

export const TOOLS: { name: string; write: boolean; text: string }[] = [
  { name: 'list_collections', write: false, text: 'Collections, folders and their variables' },
  { name: 'list_requests', write: false, text: 'Saved requests of a collection or folder' },
  { name: 'get_request', write: false, text: 'One request in full, with inherited auth and headers' },
  { name: 'list_environments', write: false, text: 'Environments, the active one, protected ones' },
  { name: 'get_history', write: false, text: 'Recently sent requests' },
  { name: 'send_request', write: true, text: 'Send a saved or ad-hoc request, get the response' },
  { name: 'run_collection', write: true, text: 'Run a collection or folder with its assertions' },
  { name: 'save_request', write: true, text: 'Add or update a request in a collection' },
  { name: 'create_collection', write: true, text: 'Add an empty collection' },
  { name: 'set_variable', write: true, text: 'Set a variable in an environment' },
];

export const PORT_ERROR = 'Pick a port from 1024 to 65535';

/** What the port field's text asks for: nothing, a bad port, or a new port. */
export function portChange(text: string, current: number): { kind: 'none' } | { kind: 'bad' } | { kind: 'set'; port: number } {
  const port = /^\d+$/.test(text) ? Number(text) : NaN;
  if (port === current) return { kind: 'none' };
  if (!Number.isInteger(port) || port < 1024 || port > 65535) return { kind: 'bad' };
  return { kind: 'set', port };
}

type Api = Pick<typeof mcpApi, 'configure' | 'newToken' | 'untrust' | 'clearActivity'>;

export interface AgentsSettingsProps {
  source?: McpStatusStore;
  api?: Api;
  copy?: (text: string) => Promise<unknown>;
}

export function AgentsSettings({ source = mcpStatus, api = mcpApi, copy = writeClipboard }: AgentsSettingsProps) {
  const status = useMcpStatus(source);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  if (!status) return <p class="muted">Starting…</p>;
  const change = async (patch: Partial<McpSettings>) => {
    setError('');
    setBusy(true);
    try {
      await api.configure({ ...source.store.get()!.settings, ...patch });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return <Section status={status} busy={busy} error={error} setError={setError} change={change} api={api} copy={copy} />;
}

interface SectionProps {
  status: McpStatus;
  busy: boolean;
  error: string;
  setError(text: string): void;
  change(patch: Partial<McpSettings>): Promise<void>;
  api: Api;
  copy(text: string): Promise<unknown>;
}

function Section({ status, busy, error, setError, change, api, copy }: SectionProps) {
  const s = status.settings;
  const [reveal, setReveal] = useState(false);
  const level = ACCESS_LEVELS.find((l) => l.value === s.access) ?? ACCESS_LEVELS[0];
  const statusClass = status.error ? 'mcp-status err' : status.running ? 'mcp-status on' : 'mcp-status';
  const toolCount = s.access === 'read' ? 5 : 10;
  const fail = (e: unknown) => setError(errorText(e));
  return (
    <div class="agents-section">
      <div class="mcp-power">
        <div>
          <h3>Let AI agents use Molvek</h3>
          <p class="muted small-text">
            Claude Code, Cursor, Codex and other MCP clients can read your collections, send requests and run them through Molvek, with your
            environments, auth and cookies. Only programs on this computer that have the token can connect.
          </p>
        </div>
        <Switch checked={s.enabled} disabled={busy} label="Let AI agents use Molvek" onChange={(enabled) => void change({ enabled })} />
      </div>
      <div class={statusClass}>
        <span>{status.error ?? (status.running ? <>Listening on <span class="mono">{status.url}</span></> : 'Off')}</span>
        {busy && <Loader2 size={13} class="spin" />}
      </div>
      {error !== '' && <div class="error-text mcp-error">{error}</div>}

      <h4>What agents may do</h4>
      <Segmented
        value={s.access}
        options={ACCESS_LEVELS.map((l) => ({ value: l.value, label: <>{l.icon} {l.label}</> }))}
        onChange={(access) => void change({ access })}
      />
      <p class="muted small-text mcp-level-text">{level.text}</p>
      {status.trusted.length > 0 && (
        <div class="mcp-trusted">
          <span>Not asking again until Molvek quits:</span>
          {status.trusted.map((name) => (
            <span key={name} class="chip">
              {name}
              <button type="button" class="icon-btn" title={`Ask about ${name} again`} aria-label={`Ask about ${name} again`} onClick={() => api.untrust(name).catch(fail)}>
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      <SettingRow label="Show secret values" hint="Off: passwords, tokens and variables like apiKey or password show as <hidden>, and so does a secret value that a response echoes back.">
        <Switch checked={s.revealSecrets} disabled={busy} label="Show secret values" onChange={(revealSecrets) => void change({ revealSecrets })} />
      </SettingRow>

      <h4>Connect a client</h4>
      <ClientSetups status={status} reveal={reveal} onReveal={setReveal} copy={copy} />

      <SettingRow label="Port" hint="On 127.0.0.1 only.">
        <PortField port={s.port} onBad={() => setError(PORT_ERROR)} onPort={(port) => void change({ port })} />
      </SettingRow>
      <SettingRow label="Token" hint="Clients set up with the old token stop working when you make a new one.">
        <span class="mono mcp-token">{reveal ? `${s.token.slice(0, 12)}…` : maskToken(s.token)}</span>
        <button type="button" class="btn btn-sm" onClick={() => api.newToken().catch(fail)}>
          <RefreshCw size={13} /> New token
        </button>
      </SettingRow>

      <details class="mcp-tools">
        <summary>Tools agents get ({toolCount})</summary>
        <ul>
          {TOOLS.map((t) => (
            <li key={t.name} class={t.write && s.access === 'read' ? 'off' : undefined}>
              <span class="mono">{t.name}</span> <span class="muted">{t.text}</span>
              {t.write && <span class="pill">{s.access === 'write' ? 'no asking' : 'asks'}</span>}
            </li>
          ))}
        </ul>
      </details>

      <div class="mcp-activity-head">
        <h4>Activity</h4>
        {status.activity.length > 0 && (
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => api.clearActivity().catch(fail)}>
            <Trash2 size={13} /> Clear
          </button>
        )}
      </div>
      <ActivityList items={status.activity} />
    </div>
  );
}

function ClientSetups({ status, reveal, onReveal, copy }: { status: McpStatus; reveal: boolean; onReveal(v: boolean): void; copy(text: string): Promise<unknown> }) {
  const [client, setClient] = useState<ClientSetup>(() => clientOf(readKey(CLIENT_KEY)));
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const values = { url: status.url, token: status.settings.token, command: status.stdioCommand };
  const hasToken = client.usesToken && values.token !== '';
  const choose = (c: ClientSetup) => {
    writeKey(CLIENT_KEY, c.id);
    setClient(c);
  };
  const onCopy = () =>
    // The real token goes only to the clipboard, never to the screen.
    copy(client.text(values)).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    }, () => {});
  return (
    <div class="mcp-clients">
      <div class="mcp-client-tabs" role="tablist">
        {CLIENTS.map((c) => (
          <button key={c.id} type="button" role="tab" aria-selected={c.id === client.id} class={c.id === client.id ? 'tab-btn active' : 'tab-btn'} onClick={() => choose(c)}>
            {c.label}
          </button>
        ))}
      </div>
      <div class="mcp-setup">
        <div class="mcp-setup-bar">
          <span class="mono">{client.file ?? 'Terminal'}</span>
          <span class="spacer" />
          {hasToken && (
            <button type="button" class="icon-btn" title={reveal ? 'Hide the token' : 'Show the token'} aria-label={reveal ? 'Hide the token' : 'Show the token'} onClick={() => onReveal(!reveal)}>
              {reveal ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
          )}
          <button type="button" class="btn btn-sm mcp-copy" onClick={onCopy}>
            <Copy size={13} /> {copied ? 'Copied' : 'Copy'}
          </button>
        </div>
        <pre class="mcp-setup-text">{shownText(client, values, reveal && hasToken)}</pre>
      </div>
      <p class="muted small-text">{client.note}</p>
    </div>
  );
}

function PortField({ port, onBad, onPort }: { port: number; onBad(): void; onPort(port: number): void }) {
  const [text, setText] = useState(String(port));
  useEffect(() => setText(String(port)), [port]);
  const leave = () => {
    const next = portChange(text, port);
    if (next.kind === 'bad') {
      onBad();
      setText(String(port));
    } else if (next.kind === 'set') onPort(next.port);
  };
  return (
    <input
      class="input mcp-port"
      aria-label="Port"
      inputMode="numeric"
      value={text}
      onInput={(e) => {
        const digits = e.currentTarget.value.replace(/\D/g, '');
        // An empty field shows the current port again at once.
        const shown = digits === '' ? String(port) : digits;
        e.currentTarget.value = shown;
        setText(shown);
      }}
      onBlur={leave}
      onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
    />
  );
}
