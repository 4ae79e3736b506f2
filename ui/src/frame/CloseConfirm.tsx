// The question before dirty tabs close or the program quits with them. Enter answers Save
// before any other handler sees the key; Escape, the close button and the backdrop cancel.
import { useEffect, useRef } from 'preact/hooks';
import { tabLabel } from '../model/tabLabel';
import { closeQuestion, notSavedQuestion, type PendingClose } from '../state/closeGuard';
import { Modal } from '../ui-kit';

export function CloseConfirm({ pending }: { pending: PendingClose }) {
  const saveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    saveButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter') return;
      // A focused "Don't save" or "Cancel" answers with its own click.
      const focused = document.activeElement;
      if (focused instanceof HTMLButtonElement && focused !== saveButton.current && focused.closest('.close-confirm')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      pending.answer('save');
    };
    // Capture on the window: before the page's own key handlers.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pending]);
  return (
    <div class="close-confirm">
      <Modal closeOn={['escape', 'backdrop']}
        title={pending.quitting ? 'Quit with unsaved changes?' : 'Close with unsaved changes?'}
        onClose={() => pending.answer('cancel')}
        footer={
          <>
            <button type="button" class="btn" onClick={() => pending.answer('discard')}>
              Don't save
            </button>
            <span class="spacer" />
            <button type="button" class="btn" onClick={() => pending.answer('cancel')}>
              Cancel
            </button>
            <button type="button" class="btn btn-primary" ref={saveButton} onClick={() => pending.answer('save')}>
              Save
            </button>
          </>
        }
      >
        {notSavedQuestion(pending.collections ?? []) && <p class="close-confirm-not-saved">{notSavedQuestion(pending.collections ?? [])}</p>}
        <p>{closeQuestion(pending, (t) => tabLabel(t.request))}</p>
        {pending.tabs.length > 1 && (
          <ul class="close-confirm-list">
            {pending.tabs.map((t) => (
              <li key={t.id}>{tabLabel(t.request)}</li>
            ))}
          </ul>
        )}
        <p class="muted">Your changes are lost if you don't save them.</p>
      </Modal>
    </div>
  );
}
