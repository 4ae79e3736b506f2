// "Undo" after a delete that happened without a question: the toast offers the way back for a
// few seconds, and Ctrl+Z outside a text field does the same while it shows.
import { X } from 'lucide-preact';
import { createPortal } from 'preact/compat';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

/** How long the offer stays. */
export const UNDO_MS = 8000;

export interface UndoOffer {
  /** What was done, as the toast says it. */
  text: string;
  undo(): void;
}

/** The offer shown now, a way to make one (replacing the last) and to drop it. */
export function useUndoOffer(): { offer: UndoOffer | null; offerUndo(o: UndoOffer): void; dismiss(): void } {
  const [offer, setOffer] = useState<UndoOffer | null>(null);
  const dismiss = useCallback(() => setOffer(null), []);
  useEffect(() => {
    if (!offer) return;
    const t = setTimeout(() => setOffer((now) => (now === offer ? null : now)), UNDO_MS);
    return () => clearTimeout(t);
  }, [offer]);
  return { offer, offerUndo: setOffer, dismiss };
}

function typingIn(el: Element | null): boolean {
  return !!el && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable);
}

export function UndoToast({ offer, onDone }: { offer: UndoOffer | null; onDone(): void }) {
  const latest = useRef({ offer, onDone });
  latest.current = { offer, onDone };
  const run = useCallback(() => {
    const { offer: o, onDone: done } = latest.current;
    if (!o) return;
    done();
    o.undo();
  }, []);
  useEffect(() => {
    if (!offer) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'z') return;
      // A text field's own undo comes first.
      if (typingIn(document.activeElement)) return;
      e.preventDefault();
      run();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [offer, run]);
  if (!offer) return null;
  return createPortal(
    <div class="undo-toast" role="status">
      <span class="undo-text">{offer.text}</span>
      <button type="button" class="btn btn-sm" onClick={run}>
        Undo
      </button>
      <button type="button" class="icon-btn" title="Dismiss" aria-label="Dismiss" onClick={onDone}>
        <X size={13} />
      </button>
    </div>,
    document.body,
  );
}
