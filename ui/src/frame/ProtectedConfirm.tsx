// The question before anything goes out to a protected environment. Enter anywhere answers
// Send before any other handler sees the key (so Ctrl+Enter cannot start a second send);
// Cancel, Escape, the close button and the backdrop answer no.
import { ShieldAlert } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Modal } from '../ui-kit';
import { envColorStyle } from '../features/environments';
import type { PendingConfirm } from '../state/confirm';

export const DONT_ASK_TEXT = 'Don’t ask again until restart';

export function ProtectedConfirm({ pending }: { pending: PendingConfirm }) {
  const [ticked, setTicked] = useState(false);
  const tickedRef = useRef(ticked);
  tickedRef.current = ticked;
  const sendButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    sendButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      pending.answer(true, tickedRef.current);
    };
    // Capture on the window: before the page's own key handlers.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pending]);
  const style = envColorStyle(pending.env);
  return (
    <div class="protected-confirm" style={style}>
      <Modal closeOn={['escape', 'backdrop']}
        title="Send to a protected environment?"
        onClose={() => pending.answer(false, false)}
        footer={
          <>
            <label class="checkbox">
              <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} />
              {DONT_ASK_TEXT}
            </label>
            <span class="spacer" />
            <button type="button" class="btn" onClick={() => pending.answer(false, false)}>
              Cancel
            </button>
            <button type="button" class="btn btn-primary env-tinted" ref={sendButton} onClick={() => pending.answer(true, ticked)}>
              Send
            </button>
          </>
        }
      >
        <div class="protected-body env-tinted">
          <p>
            <ShieldAlert size={16} aria-hidden="true" /> <span class="env-badge">{pending.env.name}</span> is marked as protected.
          </p>
          <code>{pending.text}</code>
        </div>
      </Modal>
    </div>
  );
}
