// Tells the user what could not be saved and why, until a later save of it succeeds: one line
// per collection with "Retry" and "Save elsewhere…", and one for the workspace file.
import type { SaveProblems } from './saveProblems';
import './save.css';

export interface SaveProblemsBannerProps {
  problems: SaveProblems;
  onRetry(): void;
  /** The "Save as files in a folder" flow for this collection. */
  onSaveElsewhere(collectionId: string): void;
}

export function SaveProblemsBanner({ problems, onRetry, onSaveElsewhere }: SaveProblemsBannerProps) {
  if (problems.collections.length === 0 && problems.workspace === null) return null;
  return (
    <div class="save-problems" role="alert">
      {problems.workspace !== null && (
        <div class="banner save-problem">
          <span class="save-problem-text">The workspace could not be saved: {problems.workspace}</span>
          <span class="spacer" />
          <button type="button" class="btn btn-sm" onClick={onRetry}>
            Retry
          </button>
        </div>
      )}
      {problems.collections.map((f) => (
        <div class="banner save-problem" key={f.id} data-collection-id={f.id}>
          <span class="save-problem-text">
            Could not save “{f.name || f.path}”: {f.error}
          </span>
          <span class="spacer" />
          <button type="button" class="btn btn-sm" onClick={onRetry}>
            Retry
          </button>
          <button type="button" class="btn btn-sm" onClick={() => onSaveElsewhere(f.id)}>
            Save elsewhere…
          </button>
        </div>
      ))}
    </div>
  );
}
