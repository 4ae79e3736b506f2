// Says that the page was loaded again after its process ended, and offers back what the core
// still holds unsaved; stays until the user answers.
import { afterReload, reloadText } from '../state/reload';
import type { Workspace } from '../model/types';

export function ReloadBanner({ onRestore }: { onRestore(unsaved: Workspace): void }) {
  const { reason, unsaved } = afterReload.state.value;
  if (!reason && !unsaved) return null;
  const dismiss = () => afterReload.set({ reason: null, unsaved: null });
  return (
    <div class="banner reload-banner" role="status">
      <span>
        {reason ? reloadText(reason) : null}
        {reason && unsaved ? ' ' : null}
        {unsaved ? 'Molvek still holds changes that were not saved.' : null}
      </span>
      <span class="spacer" />
      {unsaved && (
        <button
          type="button"
          class="btn btn-sm"
          onClick={() => {
            onRestore(unsaved);
            dismiss();
          }}
        >
          Restore unsaved changes
        </button>
      )}
      <button type="button" class="btn btn-sm" onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
}
