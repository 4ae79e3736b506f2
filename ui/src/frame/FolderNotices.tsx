// The folder sync's notices, newest last.
import type { NoticeStrip } from '../state/folderNotices';

export function FolderNotices({ strip }: { strip: NoticeStrip }) {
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
}
