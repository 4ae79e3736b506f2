// The strip above a traced response: its trace id, and a link that opens the log viewer
// Brindlow on the logs of that trace for a chosen cluster context, namespace and service.
import { Check, Copy, ExternalLink } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { errorText, openUrl, writeClipboard } from '../../ipc';
import { readKey, writeKey } from '../../state/storage';
import { brindlowLink, initialTarget, TARGET_KEY, type TraceTarget } from './traceLink';
import './network.css';

export interface TraceBarProps {
  traceId: string;
  sentAtMs?: number | null;
  variables: Record<string, string>;
}

export function TraceBar({ traceId, sentAtMs, variables }: TraceBarProps) {
  const [open, setOpen] = useState(false);
  const [target, setTarget] = useState<TraceTarget>(() => initialTarget(variables, readKey(TARGET_KEY)));
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const find = async () => {
    writeKey(TARGET_KEY, JSON.stringify(target));
    setError(null);
    try {
      await openUrl(brindlowLink(traceId, target, sentAtMs ?? 0));
    } catch (e) {
      setError(`Could not open Brindlow: ${errorText(e)}`);
    }
  };
  const copy = async () => {
    try {
      await writeClipboard(traceId);
      setCopied(true);
    } catch {
      // Nothing was copied; the button keeps its label.
    }
  };
  const field = (key: keyof TraceTarget, label: string) => (
    <label class="trace-field">
      {label}
      <input
        type="text"
        spellcheck={false}
        value={target[key]}
        onInput={(e) => setTarget({ ...target, [key]: (e.target as HTMLInputElement).value })}
        onKeyDown={(e) => e.key === 'Enter' && void find()}
      />
    </label>
  );
  return (
    <div class="trace-bar">
      <span class="muted">Trace</span>
      <span class="mono trace-id">{traceId}</span>
      <button type="button" class="icon-btn" title="Copy trace id" onClick={copy}>
        {copied ? <Check size={12} /> : <Copy size={12} />}
      </button>
      <span class="spacer" />
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => setOpen(!open)} aria-expanded={open}>
        Target
      </button>
      <button type="button" class="btn btn-sm" onClick={() => void find()}>
        <ExternalLink size={12} /> Find logs
      </button>
      {open && (
        <div class="trace-target">
          {field('context', 'Context')}
          {field('namespace', 'Namespace')}
          {field('service', 'Service')}
        </div>
      )}
      {error && (
        <div class="trace-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
