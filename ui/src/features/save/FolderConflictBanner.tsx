// A collection folder changed on disk (a git pull, another editor) while the collection held
// edits not yet written there: the user keeps one side; nothing is dropped without a word.
import './save.css';

export interface FolderConflictItem {
  path: string;
  name: string;
}

export interface FolderConflictBannerProps {
  conflicts: readonly FolderConflictItem[];
  onKeepMine(path: string): void;
  onTakeTheirs(path: string): void;
}

export function FolderConflictBanner({ conflicts, onKeepMine, onTakeTheirs }: FolderConflictBannerProps) {
  if (conflicts.length === 0) return null;
  return (
    <div class="save-problems" role="alert">
      {conflicts.map((c) => (
        <div class="banner save-problem folder-conflict" key={c.path}>
          <span class="save-problem-text">
            “{c.name}” changed on disk ({c.path}) while it had changes not saved there.
          </span>
          <span class="spacer" />
          <button type="button" class="btn btn-sm" title="Write the requests you changed over the folder; take the folder's version of the rest" onClick={() => onKeepMine(c.path)}>
            Keep mine
          </button>
          <button type="button" class="btn btn-sm" title="Load the folder; your changed requests stay open in unsaved tabs" onClick={() => onTakeTheirs(c.path)}>
            Take theirs
          </button>
        </div>
      ))}
    </div>
  );
}
