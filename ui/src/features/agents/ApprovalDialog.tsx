// The question an agent's write or send puts to the user, over every other view. Escape, the
// close button and the backdrop deny; keys are taken before the page's own handlers, so an
// Escape here never also closes the dialog underneath.
import { memo } from 'preact/compat';
import { Loader2, Lock, ShieldAlert, ShieldCheck, ShieldQuestion, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { mcpApi } from '../../ipc';
import type { McpApproval } from '../../model/services';
import { envColorStyle } from '../environments';
import { useMcpStatus, type McpStatusStore, mcpStatus } from './status';

const PHRASES: Record<string, string> = {
  send_request: 'send a request',
  run_collection: 'run requests',
  save_request: 'save a request',
  create_collection: 'create a collection',
  set_variable: 'change a variable',
};

export function toolPhrase(tool: string): string {
  return PHRASES[tool] ?? 'use Molvek';
}

export type Answer = (id: number, allow: boolean, trust: boolean) => Promise<unknown>;

export interface ApprovalDialogProps {
  approval: McpApproval;
  /** How many more approvals wait after this one. */
  more: number;
  answer: Answer;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function ApprovalDialog({ approval: a, more, answer }: ApprovalDialogProps) {
  const [trust, setTrust] = useState(false);
  const [sending, setSending] = useState<'allow' | 'deny' | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const allowButton = useRef<HTMLButtonElement>(null);
  const busy = useRef(false);
  const isProtected = a.env?.protected === true;

  const send = (allow: boolean) => {
    // The buttons stay off from the click until the status drops the approval.
    if (busy.current) return;
    busy.current = true;
    setSending(allow ? 'allow' : 'deny');
    answer(a.id, allow, allow && trust && !isProtected).catch(() => {
      busy.current = false;
      setSending(null);
    });
  };
  const deny = useRef(() => send(false));
  deny.current = () => send(false);

  useEffect(() => {
    allowButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        deny.current();
      } else if (e.key === 'Tab' && box.current) {
        // The focus stays inside the dialog.
        const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (items.length === 0) return;
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
        e.preventDefault();
        e.stopImmediatePropagation();
        items[next].focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const withEnv = a.env ? (
    <>
      with{' '}
      <span class="env-badge mcp-env">
        {a.env.protected && <Lock size={11} />}
        {a.env.name}
      </span>
    </>
  ) : a.tool === 'send_request' || a.tool === 'run_collection' ? (
    <>with no environment</>
  ) : null;
  const AllowIcon = a.destructive ? ShieldAlert : ShieldCheck;
  return (
    <div class="modal-backdrop mcp-approve-backdrop" onMouseDown={() => deny.current()}>
      <div
        ref={box}
        class="modal mcp-approve"
        role="alertdialog"
        aria-modal="true"
        aria-label={`${a.client} wants to ${toolPhrase(a.tool)}`}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <header class="modal-header">
          <h2 class="modal-title">
            {a.client} wants to {toolPhrase(a.tool)}
          </h2>
          <button type="button" class="icon-btn" title="Close" aria-label="Close" disabled={sending !== null} onClick={() => deny.current()}>
            <X size={16} />
          </button>
        </header>
        <div class="modal-body mcp-approve-body" style={envColorStyle(a.env)}>
          <div class="mcp-approve-what">
            <span class={a.destructive ? 'mcp-approve-icon danger' : 'mcp-approve-icon'}>
              {a.destructive ? <ShieldAlert size={20} /> : <ShieldQuestion size={20} />}
            </span>
            <div>
              <div class="mcp-approve-title">
                <b>{a.title}</b>
              </div>
              <div class="muted small-text mcp-approve-line">
                {withEnv}
                {withEnv ? ' ' : ''}through <span class="mono">{a.tool}</span>
                {more > 0 && ` · ${more} more waiting`}
              </div>
            </div>
          </div>
          {a.detail !== '' && <pre class="mcp-approve-detail">{a.detail}</pre>}
        </div>
        <footer class="modal-footer">
          {isProtected ? (
            <span class="muted small-text">Protected environments always ask.</span>
          ) : (
            a.canTrust !== false && (
              <label class="checkbox">
                <input type="checkbox" checked={trust} onChange={(e) => setTrust(e.currentTarget.checked)} />
                Don’t ask again for {a.client} until Molvek quits
              </label>
            )
          )}
          <span class="spacer" />
          <button type="button" class="btn" disabled={sending !== null} onClick={() => send(false)}>
            Deny
          </button>
          <button
            ref={allowButton}
            type="button"
            class={a.destructive ? 'btn btn-primary mcp-allow-danger' : 'btn btn-primary'}
            disabled={sending !== null}
            onClick={() => send(true)}
          >
            {sending === 'allow' ? <Loader2 size={14} class="spin" /> : <AllowIcon size={14} />} Allow
          </button>
        </footer>
      </div>
    </div>
  );
}

/** Placed once at the root: the dialog for the oldest waiting approval, made anew per id. */
export const ApprovalHost = memo(function ApprovalHost({ source = mcpStatus, answer = mcpApi.answer }: { source?: McpStatusStore; answer?: Answer }) {
  const status = useMcpStatus(source);
  const first = status?.pending[0];
  if (!first) return null;
  return <ApprovalDialog key={first.id} approval={first} more={status!.pending.length - 1} answer={answer} />;
});
