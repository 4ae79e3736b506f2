// Told after saving at quit when something the question named is still not on disk: which tab
// or collection, and why. "Stay" keeps the window (and takes the keyboard); "Quit anyway" ends it.
import { useRef } from 'preact/hooks';
import type { PendingQuitProblems } from '../state/quitSave';
import { Modal } from '../ui-kit';

export function QuitProblems({ pending }: { pending: PendingQuitProblems }) {
  const stay = useRef<HTMLButtonElement>(null);
  const one = pending.problems.length === 1;
  return (
    <div class="quit-problems">
      <Modal closeOn={['escape', 'backdrop']} role="alertdialog" initialFocus={stay}
        title={one ? 'A change could not be saved' : `${pending.problems.length} changes could not be saved`}
        onClose={() => pending.answer('stay')}
        footer={
          <>
            <button type="button" class="btn" onClick={() => pending.answer('quit')}>
              Quit anyway
            </button>
            <span class="spacer" />
            <button type="button" class="btn btn-primary" ref={stay} onClick={() => pending.answer('stay')}>
              Stay
            </button>
          </>
        }
      >
        <ul class="quit-problems-list">
          {pending.problems.map((p, i) => (
            <li key={i}>
              <strong>{p.label}</strong>: {p.why}.
            </li>
          ))}
        </ul>
        <p class="muted">"Quit anyway" leaves {one ? 'it' : 'them'} as said; "Stay" keeps the window open to save {one ? 'it' : 'them'} another way.</p>
      </Modal>
    </div>
  );
}
