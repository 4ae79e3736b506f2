// The settings panel: a navigation column of six sections and the chosen one's content.
// It holds no settings of its own; each control writes to the store that owns the value.
import type { ComponentChildren } from 'preact';
import {
  AlertTriangle, Bot, CheckCircle2, Globe, Loader2, MessageSquare, Monitor, Moon, Palette, Send, Settings, ShieldCheck, Sun,
} from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { api, appVersion, errorText } from '../../ipc';
import type { SendOptions } from '../../model/types';
import { useCloseToTray, closeToTrayStore } from '../../frame/closeToTray';
import {
  appearanceStore, CODE_FONTS, CODE_SIZES, codeFontStack, DEFAULT_APPEARANCE, SCALES, UI_FONTS, uiFontStack, useAppearance,
} from '../../frame/theme/appearance';
import { setThemePreference, useTheme } from '../../frame/theme/theme';
import { isApple, settingsShortcutText } from '../../state/shortcuts';
import { Modal, ModalClose, Segmented, SettingRow, Switch } from '../../ui-kit';
import { idleStores, updateOffered, type GeneralStores } from './seams';
import { checkedWhen, parseTimeout, systemName } from './timeout';
import './settings.css';

export type SettingsSection = 'general' | 'appearance' | 'requests' | 'proxy' | 'certificates' | 'agents';

export const SECTIONS: { id: SettingsSection; label: string; icon: ComponentChildren }[] = [
  { id: 'general', label: 'General', icon: <Settings size={15} /> },
  { id: 'appearance', label: 'Appearance', icon: <Palette size={15} /> },
  { id: 'requests', label: 'Requests', icon: <Send size={15} /> },
  { id: 'proxy', label: 'Proxy', icon: <Globe size={15} /> },
  { id: 'certificates', label: 'Certificates', icon: <ShieldCheck size={15} /> },
  { id: 'agents', label: 'AI agents', icon: <Bot size={15} /> },
];

export interface SettingsDialogProps {
  section: string;
  onSection(id: SettingsSection): void;
  options: SendOptions;
  onOptions(options: SendOptions): void;
  onClose(): void;
  /** Sections other features host (proxy, certificates, agents). */
  hosted?: Partial<Record<'proxy' | 'certificates' | 'agents', (p: { options: SendOptions; onChange(o: SendOptions): void }) => ComponentChildren>>;
  stores?: GeneralStores;
}

export function SettingsDialog(p: SettingsDialogProps) {
  const current = SECTIONS.find((s) => s.id === p.section) ?? SECTIONS[0];
  const hosted = current.id === 'proxy' || current.id === 'certificates' || current.id === 'agents' ? p.hosted?.[current.id] : undefined;
  return (
    <Modal title="Settings" wide custom class="settings-dialog" closeOn={['escape', 'backdrop']} onClose={p.onClose}>
      <nav class="settings-nav">
        <h2 class="modal-title">Settings</h2>
        {SECTIONS.map((s) => (
          <button key={s.id} type="button" class={s.id === current.id ? 'settings-nav-item active' : 'settings-nav-item'} onClick={() => p.onSection(s.id)}>
            {s.icon}
            <span>{s.label}</span>
          </button>
        ))}
        <span class="spacer" />
        <span class="muted small-text">
          <kbd>{settingsShortcutText()}</kbd> to open
        </span>
      </nav>
      <div class="settings-content">
        <header class="settings-head">
          <h2>{current.label}</h2>
          <ModalClose onClose={p.onClose} />
        </header>
        <div class="settings-body">
          {current.id === 'general' && <GeneralSection close={p.onClose} stores={p.stores ?? idleStores} />}
          {current.id === 'appearance' && <AppearanceSection />}
          {current.id === 'requests' && <RequestsSection options={p.options} onChange={p.onOptions} />}
          {hosted ? hosted({ options: p.options, onChange: p.onOptions }) : current.id !== 'general' && current.id !== 'appearance' && current.id !== 'requests' && (
            <p class="muted">This section is not part of this build yet.</p>
          )}
        </div>
      </div>
    </Modal>
  );
}

const TRAY_HINTS = {
  mac: 'The red close button hides Molvek to the menu bar. Quit with ⌘Q, or right-click the menu bar icon.',
  windows: 'The close button hides Molvek to the notification area, bottom right of the taskbar. Right-click its icon to quit.',
  other: 'The close button hides Molvek to the top bar. Use the icon\'s menu to open or quit it.',
};

export function trayHint(available: boolean, platform: string): string {
  if (!available) return 'This desktop has no tray (it needs AppIndicator support), so the close button quits Molvek.';
  const sentence = isApple(platform) ? TRAY_HINTS.mac : platform.includes('Win') ? TRAY_HINTS.windows : TRAY_HINTS.other;
  return `${sentence} Mock servers keep running.`;
}

function UpdateLine({ stores }: { stores: GeneralStores }) {
  const s = stores.update.state();
  if (s.status === 'checking') return <span><Loader2 size={14} class="spin" /> Checking for updates…</span>;
  if (s.status === 'installing') return <span><Loader2 size={14} class="spin" /> Installing {s.update?.version}…</span>;
  if (s.status === 'error') return <span><AlertTriangle size={14} /> Couldn't check: {s.error}</span>;
  if (updateOffered(s))
    return (
      <span>
        <CheckCircle2 size={14} class="accent" /> Molvek {s.update!.version} is available{s.update!.title ? `: ${s.update!.title}` : ''}
      </span>
    );
  if (s.status === 'current') return <span><CheckCircle2 size={14} class="ok-icon" /> You have the newest version.</span>;
  // A quiet check that failed leaves no status, but it was a check: never "Not checked yet." then.
  if (s.lastChecked !== null) return <span class="muted">The last check did not reach the update service.</span>;
  return <span class="muted">Not checked yet.</span>;
}

function GeneralSection({ close, stores }: { close(): void; stores: GeneralStores }) {
  const [version, setVersion] = useState('—');
  const [linkError, setLinkError] = useState<string | null>(null);
  const tray = useCloseToTray();
  const platform = navigator.platform ?? '';
  useEffect(() => {
    appVersion().then(
      (v) => typeof v === 'string' && v !== '' && setVersion(v),
      () => {},
    );
    stores.crash.refresh();
  }, [stores]);
  const u = stores.update.state();
  const offered = updateOffered(u);
  const busy = u.status === 'checking' || u.status === 'installing';
  const waiting = stores.crash.waiting();
  const host = stores.site === null ? null : stores.site.replace(/^https?:\/\//, '').replace(/\/.*$/, '');
  return (
    <div class="general-section">
      <div class="about">
        <img src="./logo.svg" width={44} height={44} alt="" />
        <div>
          <h3>Molvek</h3>
          <div class="muted">
            Version {version} · {systemName(platform)}
          </div>
        </div>
      </div>
      <h4>Updates</h4>
      {stores.site === null ? (
        <div class="update-status">
          <span class="muted">This copy of Molvek has no update service, so it does not check for updates.</span>
        </div>
      ) : (
        <>
          <div class="update-status">
            <UpdateLine stores={stores} />
            <span class="spacer" />
            {offered ? (
              <button type="button" class="btn btn-primary btn-sm" onClick={() => (close(), stores.update.openDialog())}>
                {u.update!.installable ? "See what's new and update" : "See what's new"}
              </button>
            ) : (
              <button type="button" class="btn btn-sm" disabled={busy} onClick={stores.update.check}>
                Check for updates
              </button>
            )}
          </div>
          <div class="muted small-text">Last checked {checkedWhen(u.lastChecked, Date.now())}</div>
          <SettingRow label="Check automatically" hint="On launch and every 6 hours. Nothing is installed without asking.">
            <Switch checked={u.auto} onChange={stores.update.setAuto} label="Check automatically" />
          </SettingRow>
          {u.skipped && (
            <SettingRow label="Skipped version" hint={`The top bar does not offer ${u.skipped}.`}>
              <button type="button" class="btn btn-sm" onClick={stores.update.unskip}>
                Offer it again
              </button>
            </SettingRow>
          )}
        </>
      )}
      <h4>Window</h4>
      <SettingRow label="Keep running in the tray when closed" hint={trayHint(tray.available, platform)}>
        <Switch
          checked={tray.closeToTray && tray.available}
          disabled={!tray.available}
          onChange={(on) => closeToTrayStore.set(on)}
          label="Keep running in the tray when closed"
        />
      </SettingRow>
      <h4>Crash reports</h4>
      {stores.site === null ? (
        <div class="muted small-text">This copy of Molvek has no service to send crash reports to; they stay on this computer.</div>
      ) : (
        <SettingRow
          label="Send crash reports"
          hint={
            <>
              Only the app version, OS and where in Molvek's code the error happened. Never requests, responses, URLs or tokens.{' '}
              <button
                type="button"
                class="link"
                onClick={() => {
                  setLinkError(null);
                  api.updateOpenPage(`${stores.site ?? ''}/privacy#crash-reports`).catch((e) => setLinkError(errorText(e)));
                }}
              >
                What is sent
              </button>
              {linkError && <span class="error-text privacy-error"> {linkError}</span>}
            </>
          }
        >
          <Switch checked={stores.crash.consent() === 'yes'} onChange={stores.crash.setConsent} label="Send crash reports" />
        </SettingRow>
      )}
      {waiting > 0 && (
        <SettingRow label="Saved on this computer" hint={`${waiting} report${waiting > 1 ? 's' : ''} not sent`}>
          <button type="button" class="btn btn-sm" onClick={() => (close(), stores.crash.openReview())}>
            Review
          </button>
        </SettingRow>
      )}
      {stores.site !== null && host !== null && (
        <>
          <h4>Feedback</h4>
          <SettingRow label="Tell us what you think" hint="A problem, an idea or something you like. Sent only when you press Send.">
            <button type="button" class="btn btn-sm" onClick={() => (close(), stores.feedback.open())}>
              <MessageSquare size={13} /> Send feedback
            </button>
          </SettingRow>
          <div class="site-links">
            <button type="button" class="link" onClick={() => stores.update.openPage('/changelog')}>
              Changelog
            </button>
            <button type="button" class="link" onClick={() => stores.update.openPage('/docs/')}>
              User guide
            </button>
            <button type="button" class="link" onClick={() => stores.update.openPage('/')}>
              {host}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function AppearanceSection() {
  const { pref } = useTheme();
  const a = useAppearance();
  const changed =
    a.uiFont !== DEFAULT_APPEARANCE.uiFont || a.codeFont !== DEFAULT_APPEARANCE.codeFont || a.scale !== DEFAULT_APPEARANCE.scale || a.codeSize !== DEFAULT_APPEARANCE.codeSize;
  return (
    <div class="appearance-section">
      <SettingRow label="Theme">
        <Segmented
          value={pref}
          onChange={setThemePreference}
          options={[
            { value: 'light', label: <><Sun size={13} /> Light</> },
            { value: 'dark', label: <><Moon size={13} /> Dark</> },
            { value: 'system', label: <><Monitor size={13} /> System</> },
          ]}
        />
      </SettingRow>
      <SettingRow label="Interface size" hint="Zooms the whole window.">
        <Segmented value={a.scale} onChange={(scale) => appearanceStore.set({ scale })} options={SCALES.map((s) => ({ value: s, label: `${Math.round(s * 100)}%` }))} />
      </SettingRow>
      <h4>Fonts</h4>
      <SettingRow label="Interface font">
        <Segmented
          value={a.uiFont}
          onChange={(uiFont) => appearanceStore.set({ uiFont })}
          options={UI_FONTS.map((f) => ({ value: f.id, label: f.label, style: { fontFamily: uiFontStack(f.id) } }))}
        />
      </SettingRow>
      <SettingRow label="Code font" hint="URLs, bodies, responses and generated code.">
        <Segmented
          value={a.codeFont}
          onChange={(codeFont) => appearanceStore.set({ codeFont })}
          options={CODE_FONTS.map((f) => ({ value: f.id, label: f.label, style: { fontFamily: codeFontStack(f.id) } }))}
        />
      </SettingRow>
      <SettingRow label="Code size">
        <select aria-label="Code size" value={String(a.codeSize)} onChange={(e) => appearanceStore.set({ codeSize: Number(e.currentTarget.value) })}>
          {CODE_SIZES.map((s) => (
            <option key={s} value={String(s)}>
              {s} px
            </option>
          ))}
        </select>
      </SettingRow>
      <div class="appearance-preview">
        <div>
          <b>Create order</b> <span class="muted">201 Created · 184 ms · 1.2 KB</span>
        </div>
        <pre class="code-preview">
          <span class="j-key">POST</span> https://api.example.com/v1/orders{'\n'}
          {'{ '}<span class="j-key">"sku"</span>: <span class="j-str">"pen-042"</span>, <span class="j-key">"qty"</span>: 3{' }'}{'\n'}
          <span class="muted">// status != 200 =&gt; retry</span>
        </pre>
      </div>
      {changed && (
        <button type="button" class="btn btn-sm" onClick={() => appearanceStore.reset()}>
          Restore default fonts and size
        </button>
      )}
    </div>
  );
}

function RequestsSection({ options, onChange }: { options: SendOptions; onChange(o: SendOptions): void }) {
  const [text, setText] = useState(() => String((options.timeoutMs ?? 30000) / 1000));
  return (
    <div class="requests-section">
      <SettingRow label="Timeout" hint="How long to wait for a response before giving up.">
        <input
          type="number"
          min={1}
          step={1}
          aria-label="Timeout"
          value={text}
          onInput={(e) => {
            const t = e.currentTarget.value;
            setText(t);
            const ms = parseTimeout(t);
            if (ms !== null) onChange({ ...options, timeoutMs: ms });
          }}
        />
        <span class="muted"> seconds</span>
      </SettingRow>
      <SettingRow label="Follow redirects" hint="Go on to the new address when a server answers 301, 302, 307 or 308.">
        <Switch checked={options.followRedirects !== false} onChange={(on) => onChange({ ...options, followRedirects: on })} label="Follow redirects" />
      </SettingRow>
      <SettingRow label="Add trace headers" hint="Send a W3C traceparent and x-request-id with every request, so you can find it in server logs or open it in Brindlow.">
        <Switch checked={options.trace !== false} onChange={(on) => onChange({ ...options, trace: on })} label="Add trace headers" />
      </SettingRow>
      <SettingRow
        label="Send and store cookies"
        hint="Keep cookies that servers set and send them back on matching requests. View and edit them with Cookies above the request."
      >
        <Switch checked={options.cookies !== false} onChange={(on) => onChange({ ...options, cookies: on })} label="Send and store cookies" />
      </SettingRow>
      <SettingRow
        label="Allow files outside the collection folder"
        hint="Let multipart file fields of a collection kept in a folder read files outside that folder. Off, a collection you did not write cannot send your files."
      >
        <Switch
          checked={options.allowFilesOutsideCollection === true}
          onChange={(on) => onChange({ ...options, allowFilesOutsideCollection: on })}
          label="Allow files outside the collection folder"
        />
      </SettingRow>
    </div>
  );
}

/** The top bar's settings button. */
export function SettingsButton({ open, onClick }: { open: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      class={open ? 'icon-btn tool-btn active' : 'icon-btn tool-btn'}
      title={`Settings (${settingsShortcutText()})`}
      aria-label="Settings"
      onClick={onClick}
    >
      <Settings size={16} />
    </button>
  );
}
