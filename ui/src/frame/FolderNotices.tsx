// The folder sync's notices, newest last.
import { memo } from 'preact/compat';
import type { NoticeStrip } from '../state/folderNotices';

export const FolderNotices = memo(function FolderNotices({ strip }: { strip: NoticeStrip }) {
  const list = strip.notices.state.value;
  if (list.length === 0) return null;
  return (
    <div class="folder-notices" role="status">
      {list.map((n) => (
        <div key={n.id} class={`folder-notice ${n.kind}`}>
          {n.text}
        </div>
      ))}
    </div>
  );
});
