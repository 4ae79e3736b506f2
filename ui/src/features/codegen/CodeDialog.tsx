// The Generate code dialog: one button per target, the sample of the request as it is sent,
// a warning when the sample holds a secret, and a copy button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { TriangleAlert } from 'lucide-preact';
import { api, errorText, writeClipboard } from '../../ipc';
import type { CodeTarget, Variables } from '../../ipc/commands';
import type { HttpRequest, SendOptions } from '../../model/types';
import { readKey, writeKey } from '../../state/storage';
import { Modal } from '../../ui-kit';
import './codegen.css';
import { dropIgnored } from '../leak-guard';

export interface CodeDialogProps {
  request: HttpRequest;
  variables: Variables;
  /** The collection the request belongs to: its stored OAuth 2.0 token goes into the sample. */
  collectionId?: string;
  /** The folder of that collection: file parts are read from it, as a send reads them. */
  collectionPath?: string;
  /** The send options: whether a send may read files outside the collection folder. */
  options?: SendOptions;
  onClose(): void;
}

export const TARGET_KEY = 'molvek.codeTarget';
const COPIED_MS = 1200;

type Finding = { id?: unknown; label?: unknown; severity?: unknown };

/** "This code contains a secret (GitHub token). Use …" as the dialog writes it. */
export function leakWarning(findings: Finding[]): string {
  const labels = [...new Set(findings.map((f) => String(f.label ?? '')))].join(', ');
  const count = findings.length === 1 ? 'a secret' : `${findings.length} secrets`;
  return `This code contains ${count} (${labels}). Use {{variables}} or paste it only where you trust.`;
}

/**
 * The secrets ("secret:NAME" variables) whose values the code holds: a `{{secret:NAME}}` under a
 * header or field name no rule calls secret is written out all the same, in a shape no scan knows.
 */
export function savedSecretFindings(code: string, variables: Variables): Finding[] {
  return Object.entries(variables)
    .filter(([name, value]) => name.startsWith('secret:') && value.trim().length >= 4 && code.includes(value.trim()))
    .map(([name]) => ({ label: `{{${name}}}`, severity: 'high' }));
}

export function CodeDialog({ request, variables, collectionId, collectionPath, options, onClose }: CodeDialogProps) {
  const [targets, setTargets] = useState<CodeTarget[]>([]);
  const [target, setTarget] = useState(() => readKey(TARGET_KEY) ?? 'curl');
  const [code, setCode] = useState('');
  // A request a send would refuse has no code: the send's message stands in its place.
  const [refused, setRefused] = useState(false);
  const [copied, setCopied] = useState(false);
  const [findings, setFindings] = useState<Finding[]>([]);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    api.codeTargets().then(setTargets, () => setTargets([]));
    return () => clearTimeout(copiedTimer.current);
  }, []);

  useEffect(() => {
    writeKey(TARGET_KEY, target);
    let live = true;
    api.generateCode(request, variables, target, { collectionId, collectionPath, options }).then(
      (text) => {
        if (!live) return;
        setRefused(false);
        setCode(text);
      },
      (e) => {
        if (!live) return;
        setRefused(true);
        setCode(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [request, variables, target, collectionId, collectionPath, options]);

  useEffect(() => {
    setFindings([]);
    if (code === '') return;
    let live = true;
    const saved = savedSecretFindings(code, variables);
    api.leaksScanText(code).then(
      (found) => live && setFindings([...dropIgnored(found), ...saved]),
      () => live && setFindings(saved),
    );
    return () => {
      live = false;
    };
  }, [code, variables]);

  const copy = async () => {
    try {
      await writeClipboard(code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const high = findings.some((f) => f.severity === 'high');
  const footer = (
    <>
      <span class="muted">Environment variables are substituted.</span>
      <button type="button" class="btn btn-primary" onClick={() => void copy()}>
        {copied ? 'Copied' : 'Copy to clipboard'}
      </button>
    </>
  );
  return (
    <Modal closeOn={['escape', 'backdrop']} title="Generate code" wide class="code-dialog" onClose={onClose} footer={footer}>
      <div class="code-layout">
        <div class="code-targets" role="listbox" aria-label="Target">
          {targets.map((t) => (
            <button key={t.id} type="button" class={`code-target${t.id === target ? ' active' : ''}`} data-target={t.id} onClick={() => setTarget(t.id)}>
              {t.label}
            </button>
          ))}
        </div>
        <div class="code-pane">
          {findings.length > 0 && (
            <div class={`code-leak${high ? ' high' : ''}`}>
              <TriangleAlert size={14} /> {leakWarning(findings)}
            </div>
          )}
          <pre class={`code snippet${refused ? ' code-refused' : ''}`}>{code}</pre>
        </div>
      </div>
    </Modal>
  );
}
