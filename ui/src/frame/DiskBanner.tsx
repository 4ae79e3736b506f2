export function DiskBanner({ onLoad, onKeep }: { onLoad(): void; onKeep(): void }) {
  return (
    <div class="banner disk-banner">
      <span>This request changed on disk (a git pull or another editor) while you were editing it.</span>
      <span class="spacer" />
      <button type="button" class="btn btn-sm" onClick={onLoad}>
        Load disk version
      </button>
      <button type="button" class="btn btn-sm" title="Saving will write your version over the file" onClick={onKeep}>
        Keep my edits
      </button>
    </div>
  );
}
