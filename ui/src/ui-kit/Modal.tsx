// The frame of every dialog and panel: a backdrop, a header with the title and a close
// button, the body, and an optional footer. Escape anywhere or a press on the backdrop closes.
import type { ComponentChildren } from 'preact';
import { X } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';

export interface ModalProps {
  title: string;
  onClose(): void;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  class?: string;
}

export function Modal({ title, onClose, children, footer, wide, class: extra }: ModalProps) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const classes = ['modal', wide ? 'wide' : '', extra ?? ''].filter(Boolean).join(' ');
  return (
    <div class="modal-backdrop" onMouseDown={() => close.current()}>
      <div class={classes} role="dialog" aria-modal="true" aria-label={title} onMouseDown={(e) => e.stopPropagation()}>
        <header class="modal-header">
          <h2 class="modal-title">{title}</h2>
          <button type="button" class="icon-btn" title="Close (Esc)" aria-label="Close" onClick={() => close.current()}>
            <X size={16} />
          </button>
        </header>
        <div class="modal-body">{children}</div>
        {footer !== undefined && <footer class="modal-footer">{footer}</footer>}
      </div>
    </div>
  );
}
