// The request editor's top row: method, environment badge, URL field and the action buttons.
// It takes only what it draws, as plain values and callbacks that keep their identity, so a key
// in the body or a table leaves it alone; it redraws when the URL, the method, the environment
// or the primary action changes.
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { AlertTriangle, Check, Lock } from 'lucide-preact';
import type { HiddenMissing } from '../../ui-kit/variables/references';
import { envColorStyle } from '../environments';
import { VariableInput } from '../../ui-kit/variables/VariableInput';
import { METHODS } from '../../model/model';
import type { Environment } from './types';
import { editorMode, methodIsListed, type EditorMode } from './modes';

const URL_PLACEHOLDER: Record<EditorMode, string> = {
  http: 'Enter URL or paste a cURL command',
  ws: 'wss://echo.example.com/socket',
  grpc: 'localhost:50051 or grpcs://api.example.com',
};

const COPIED_MS = 1200;

/** The main button: its label, tooltip and whether it stops what runs. */
export interface PrimaryAction {
  label: string;
  hint?: string;
  cancel: boolean;
}

export interface UrlBarProps {
  method: string;
  mode: EditorMode;
  /** The text the field shows. */
  url: string;
  env: Environment | null;
  primaryLabel: string;
  primaryHint?: string;
  /** Names without a value that the inherited auth or headers would send as typed. */
  hiddenMissing?: HiddenMissing[];
  primaryCancel: boolean;
  onMethod(method: string): void;
  onUrl(text: string): void;
  onPaste(e: ClipboardEvent): void;
  /** Enter in the URL field. */
  onSend(): void;
  onPrimary(): void;
  onSave(): void;
  /** Offered once there is a command to copy it with. */
  onCopyCurl?(): Promise<unknown>;
  onShowCode(): void;
  onAskAi(): void;
}

function MethodControl({ method, onChange }: { method: string; onChange(method: string): void }) {
  const [custom, setCustom] = useState(false);
  const [justTurnedOn, setJustTurnedOn] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (justTurnedOn) {
      field.current?.focus();
      setJustTurnedOn(false);
    }
  }, [justTurnedOn]);
  if (!custom && methodIsListed(method)) {
    const selected = editorMode(method) === 'ws' ? 'WS' : editorMode(method) === 'grpc' ? 'GRPC' : method;
    return (
      <select
        class="method-select"
        aria-label="Method"
        value={selected}
        onChange={(e) => {
          const v = e.currentTarget.value;
          if (v === '__custom') {
            setCustom(true);
            setJustTurnedOn(true);
            // The select keeps showing the stored method until the field replaces it.
            e.currentTarget.value = selected;
          } else onChange(v);
        }}
      >
        {METHODS.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
        <option value="WS" title="WebSocket">
          WS
        </option>
        <option value="GRPC" title="gRPC">
          gRPC
        </option>
        <option value="__custom">Custom…</option>
      </select>
    );
  }
  return (
    <input
      ref={field}
      class="method-input"
      aria-label="Method"
      placeholder="METHOD"
      spellcheck={false}
      value={method}
      onInput={(e) => onChange(e.currentTarget.value.toUpperCase())}
      onBlur={() => {
        setCustom(false);
        if (method.trim() === '') onChange('GET');
      }}
    />
  );
}

function EnvBadge({ env }: { env: Environment }) {
  return (
    <span class="env-badge" title={env.protected ? `${env.name}: protected, asks before sending` : `Environment: ${env.name}`}>
      {env.protected && <Lock size={12} aria-hidden="true" />}
      {env.name}
    </span>
  );
}

export const UrlBar = memo(function UrlBar(p: UrlBarProps) {
  const { env, mode, onCopyCurl, onSend } = p;
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);
  const marked = !!env && (!!env.color || !!env.protected);

  const copyCurl = async () => {
    if (!onCopyCurl) return;
    try {
      await onCopyCurl();
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div class={`url-bar${marked && env?.color ? ' env-colored' : ''}`} style={env?.color ? envColorStyle(env) : undefined}>
      <MethodControl method={p.method} onChange={p.onMethod} />
      {marked && env && <EnvBadge env={env} />}
      <VariableInput
        className="url-input"
        ariaLabel="URL"
        value={p.url}
        placeholder={URL_PLACEHOLDER[mode]}
        onChange={p.onUrl}
        onPaste={p.onPaste}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onSend();
          }
        }}
      />
      {p.hiddenMissing && p.hiddenMissing.length > 0 && (
        <span
          class="hidden-missing"
          role="status"
          title={`${p.hiddenMissing.map((m) => `{{${m.name}}}: ${m.from}`).join('\n')}\nNot in the active environment or collection. It is sent as typed, braces included.`}
        >
          <AlertTriangle size={12} aria-hidden="true" /> Not defined: {p.hiddenMissing.map((m) => `{{${m.name}}}`).join(', ')}
        </span>
      )}
      <button type="button" class={`btn btn-primary${p.primaryCancel ? ' cancel' : ''}`} title={p.primaryHint} onClick={p.onPrimary}>
        {p.primaryLabel}
      </button>
      <button type="button" class="btn btn-ghost" title="Save (Ctrl/⌘+S)" onClick={p.onSave}>
        Save
      </button>
      {mode === 'http' && (
        <>
          {onCopyCurl && (
            <button type="button" class="btn btn-ghost" title="Copy as cURL" onClick={copyCurl}>
              {copied ? (
                <>
                  <Check size={12} aria-hidden="true" /> Copied
                </>
              ) : (
                'cURL'
              )}
            </button>
          )}
          <button type="button" class="btn btn-ghost" title="Generate code" onClick={p.onShowCode}>
            Code
          </button>
        </>
      )}
      <button type="button" class="btn btn-ghost" title="Describe a request and let AI build it" onClick={p.onAskAi}>
        AI
      </button>
    </div>
  );
});
