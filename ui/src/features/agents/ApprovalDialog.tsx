// The question an agent's write or send puts to the user, over every other view. Escape, the
// close button and the backdrop deny; opened last, it takes the keys, so an Escape here never
// also closes the dialog underneath.
import { memo } from 'preact/compat';
import { Loader2, Lock, ShieldAlert, ShieldCheck, ShieldQuestion } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { mcpApi } from '../../ipc';
import type { McpApproval } from '../../model/services';
import { Modal } from '../../ui-kit';
import { envColorStyle } from '../environments';
import { useMcpStatus, type McpStatusStore, mcpStatus } from './status';

/** What each write tool asks to do, in the question's words (tied to the core's catalogue by a test). */
export const PHRASES: Record<string, string> = {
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

export function ApprovalDialog({ approval: a, more, answer }: ApprovalDialogProps) {
  const [trust, setTrust] = useState(false);
  const [sending, setSending] = useState<'allow' | 'deny' | null>(null);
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
  const footer = (
    <>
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
    </>
  );
  return (
    <div class="mcp-approve-layer" style={envColorStyle(a.env)}>
      <Modal
        title={`${a.client} wants to ${toolPhrase(a.tool)}`}
        role="alertdialog"
        class="mcp-approve"
        closeOn={['escape', 'backdrop']}
        onClose={() => send(false)}
        closeDisabled={sending !== null}
        initialFocus={allowButton}
        footer={footer}
      >
        <div class="mcp-approve-body">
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
      </Modal>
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
