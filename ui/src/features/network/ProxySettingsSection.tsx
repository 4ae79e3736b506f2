// The "proxy" section of the settings: the summary, system, custom or no proxy, its type,
// address, sign-in and bypass list, then the connection test. Every edit hands the whole new
// options record to the owner.
import { Eye, EyeOff } from 'lucide-preact';
import { useState } from 'preact/hooks';
import type { SendOptions } from '../../model/types';
import { ConnectionTest } from './ConnectionTest';
import { HostChips } from './HostChips';
import {
  addBypass, bypassEntries, parseProxyUrl, PROXY_TYPES, proxyOf, proxySummary, proxyUrlText, removeBypass, typedPort,
  typedProxyHost, withProxyType, type ProxySettings,
} from './settingsText';
import './settings.css';

export interface SectionProps {
  options: SendOptions;
  onChange(options: SendOptions): void;
}

const MODES: [ProxySettings['mode'], string][] = [['system', ' System'], ['manual', ' Custom'], ['none', ' None']];

export function ProxySettingsSection({ options, onChange }: SectionProps) {
  const proxy = proxyOf(options);
  const address = parseProxyUrl(proxy.url);
  const [showPassword, setShowPassword] = useState(false);
  const set = (patch: Partial<ProxySettings>) => onChange({ ...options, proxy: { ...proxy, ...patch } });
  const setAddress = (a: typeof address) => set({ url: proxyUrlText(a) });
  const summary = proxySummary(proxy);
  const entries = bypassEntries(proxy.bypass);
  return (
    <div class="settings-section proxy-section">
      <div class="net-summary-card">
        <b>{summary.title}</b>
        <div class="muted">{summary.text}</div>
      </div>
      <div class="settings-row">
        <div>
          <div>Proxy</div>
          <div class="muted small-text">Applies to requests, OAuth 2.0 token calls and collection runs.</div>
        </div>
        <div class="seg" role="radiogroup">
          {MODES.map(([mode, label]) => (
            <button key={mode} type="button" role="radio" aria-checked={proxy.mode === mode} class={proxy.mode === mode ? 'seg-item on' : 'seg-item'} onClick={() => set({ mode })}>
              {label}
            </button>
          ))}
        </div>
      </div>
      {proxy.mode === 'manual' && (
        <>
          <div class="settings-row">
            <div>Type</div>
            <div class="seg">
              {PROXY_TYPES.map((t) => (
                <button
                  key={t.scheme}
                  type="button"
                  class={address.scheme === t.scheme ? 'seg-item on' : 'seg-item'}
                  title={t.scheme === 'socks5h' ? 'SOCKS5, with host names looked up by the proxy' : undefined}
                  onClick={() => setAddress(withProxyType(address, t.scheme))}
                >
                  {t.label}
                </button>
              ))}
            </div>
          </div>
          <div class="settings-row">
            <div>Address</div>
            <div class="proxy-address">
              <input type="text" spellcheck={false} aria-label="Proxy host" placeholder="proxy.example.com" value={address.host} onInput={(e) => setAddress({ ...address, host: typedProxyHost((e.target as HTMLInputElement).value) })} />
              <span>:</span>
              <input
                type="text"
                inputMode="numeric"
                aria-label="Proxy port"
                class="proxy-port"
                placeholder={PROXY_TYPES.find((t) => t.scheme === address.scheme)?.port ?? ''}
                value={address.port}
                onInput={(e) => {
                  const el = e.target as HTMLInputElement;
                  const port = typedPort(el.value);
                  el.value = port;
                  setAddress({ ...address, port });
                }}
              />
            </div>
          </div>
          <div class="settings-row">
            <div>Sign in</div>
            <div class="proxy-sign-in">
              <input type="text" spellcheck={false} placeholder="User name (optional)" value={proxy.username} onInput={(e) => set({ username: (e.target as HTMLInputElement).value })} />
              {showPassword ? (
                <input type="text" spellcheck={false} placeholder="Password" value={proxy.password} onInput={(e) => set({ password: (e.target as HTMLInputElement).value })} />
              ) : (
                <input type="password" placeholder="Password" value={proxy.password} onInput={(e) => set({ password: (e.target as HTMLInputElement).value })} />
              )}
              <button type="button" class="icon-btn" title={showPassword ? 'Hide' : 'Show'} onClick={() => setShowPassword(!showPassword)}>
                {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
              </button>
            </div>
          </div>
          <div class="settings-row">
            <div>Bypass</div>
            <HostChips
              label="Bypass"
              entries={entries}
              removeTitle={(e) => `Use the proxy for ${e}`}
              emptyPlaceholder="localhost, .internal, 10.0.0.0/8"
              commitKeys={[',']}
              onAdd={(text) => set({ bypass: addBypass(proxy.bypass, text) })}
              onRemove={(e) => set({ bypass: removeBypass(proxy.bypass, e) })}
            />
          </div>
          <div class="muted small-text">
            Bypass entries: a host, <code>.domain</code> or <code>*.domain</code> for all subdomains, or an IP range like <code>10.0.0.0/8</code>.
          </div>
        </>
      )}
      <ConnectionTest options={options} />
    </div>
  );
}
