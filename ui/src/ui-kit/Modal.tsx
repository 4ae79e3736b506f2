// The frame of every dialog and panel: a backdrop, a header with the title and a close
// button, the body, and an optional footer. It takes the focus when it opens (a control the
// dialog focused itself keeps it), keeps Tab and Shift+Tab inside, closes on Escape or a press
// on the backdrop as the dialog allows, and gives the focus back to where it was.
import type { ComponentChildren, RefObject } from 'preact';
import { X } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';

/** What closes a dialog besides its close button. */
export type ModalCloser = 'escape' | 'backdrop';

export interface ModalProps {
  title: string;
  onClose(): void;
  /** Which of Escape and a press on the backdrop close this dialog. */
  closeOn: readonly ModalCloser[];
  children?: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  class?: string;
  role?: 'dialog' | 'alertdialog';
  /** Focused when it opens; else the first control of the body, else the first of the dialog. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** The close button is off (an answer is on its way). */
  closeDisabled?: boolean;
  /** The dialog draws its own header and body inside the frame (children fill it). */
  custom?: boolean;
}

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[contenteditable="true"]', '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** The controls Tab reaches inside `box`, in order. */
export function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && !el.closest('[hidden], [inert]'));
}

// The order dialogs opened in, so that keys go to the one on top.
let opened = 0;
const SEQ = 'data-modal-seq';
/** The style variable that lifts a dialog's backdrop above the dialogs open before it. */
export const MODAL_LAYER = '--modal-layer';

function onTop(box: HTMLElement): boolean {
  const mine = Number(box.getAttribute(SEQ));
  for (const other of document.querySelectorAll<HTMLElement>(`[${SEQ}]`)) if (Number(other.getAttribute(SEQ)) > mine) return false;
  return true;
}

/** The next control for Tab (or Shift+Tab) from the focused one, wrapping at either end. */
function nextFocus(items: HTMLElement[], active: Element | null, back: boolean): HTMLElement {
  const at = items.indexOf(active as HTMLElement);
  if (at < 0) return back ? items[items.length - 1] : items[0];
  return items[(at + (back ? -1 : 1) + items.length) % items.length];
}

function useModalFocus(box: RefObject<HTMLDivElement | null>, body: RefObject<HTMLDivElement | null>, initialFocus?: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const el = box.current!;
    // One stacking rule for every dialog: the one opened last is above the ones open already,
    // wherever it stands in the page (a warning opened from a dialog drawn after it).
    const below = document.querySelectorAll(`[${SEQ}]`).length;
    el.parentElement?.style.setProperty(MODAL_LAYER, String(below));
    el.setAttribute(SEQ, String(++opened));
    const returnTo = document.activeElement instanceof HTMLElement && !el.contains(document.activeElement) ? document.activeElement : null;
    // A dialog's own effects run first: a control it focused keeps the focus.
    if (!el.contains(document.activeElement)) {
      const first = initialFocus?.current ?? (body.current && focusables(body.current)[0]) ?? focusables(el)[0] ?? el;
      first.focus();
    }
    return () => {
      el.removeAttribute(SEQ);
      const lost = document.activeElement === null || document.activeElement === document.body || el.contains(document.activeElement);
      if (returnTo?.isConnected && lost) returnTo.focus();
    };
  }, []);
}

/**
 * Escape and Tab, heard on the dialog itself: after the control inside that may take the key (a
 * completion list, an inline edit) and before the page's own handlers. A key while the focus is
 * outside every dialog goes to the dialog on top.
 */
function useModalKeys(box: RefObject<HTMLDivElement | null>, escape: boolean, close: RefObject<() => void>) {
  const onKey = (e: KeyboardEvent) => {
    const el = box.current;
    if (!el || e.defaultPrevented) return;
    if (e.key === 'Escape' && escape) {
      e.preventDefault();
      e.stopPropagation();
      close.current?.();
    } else if (e.key === 'Tab') {
      const items = focusables(el);
      e.preventDefault();
      e.stopPropagation();
      (items.length === 0 ? el : nextFocus(items, document.activeElement, e.shiftKey)).focus();
    }
  };
  const latest = useRef(onKey);
  latest.current = onKey;
  useEffect(() => {
    const outside = (e: KeyboardEvent) => {
      const el = box.current;
      if (el && onTop(el) && !(e.target instanceof Element && e.target.closest('[aria-modal="true"]'))) latest.current(e);
    };
    window.addEventListener('keydown', outside);
    return () => window.removeEventListener('keydown', outside);
  }, []);
  return onKey;
}

export function Modal(p: ModalProps) {
  const close = useRef(p.onClose);
  close.current = p.onClose;
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  useModalFocus(box, body, p.initialFocus);
  const onKeyDown = useModalKeys(box, p.closeOn.includes('escape'), close);
  const backdrop = p.closeOn.includes('backdrop');
  const classes = ['modal', p.wide ? 'wide' : '', p.class ?? ''].filter(Boolean).join(' ');
  return (
    <div class="modal-backdrop" onMouseDown={() => backdrop && close.current()}>
      <div
        ref={box}
        class={classes}
        role={p.role ?? 'dialog'}
        aria-modal="true"
        aria-label={p.title}
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        {p.custom ? (
          p.children
        ) : (
          <>
            <header class="modal-header">
              <h2 class="modal-title">{p.title}</h2>
              <ModalClose onClose={() => close.current()} disabled={p.closeDisabled} />
            </header>
            <div class="modal-body" ref={body}>
              {p.children}
            </div>
            {p.footer !== undefined && <footer class="modal-footer">{p.footer}</footer>}
          </>
        )}
      </div>
    </div>
  );
}

/** The close button of a dialog's header; a custom dialog puts it in its own. */
export function ModalClose({ onClose, disabled }: { onClose(): void; disabled?: boolean }) {
  return (
    <button type="button" class="icon-btn" title="Close (Esc)" aria-label="Close" disabled={disabled} onClick={onClose}>
      <X size={16} />
    </button>
  );
}
