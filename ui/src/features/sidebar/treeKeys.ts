// The key of a tree row: what the row window, the drop marks and the drawn rows share.
import type { TreeRow } from './treeRows';

export function rowKey(row: TreeRow): string {
  switch (row.kind) {
    case 'collection':
      return `c:${row.collection.id}`;
    case 'folder':
      return `f:${row.folder.id}`;
    case 'request':
      return `r:${row.collection.id}:${row.request.id}`;
    default:
      return `n:${row.collection.id}:${row.parentId ?? ''}`;
  }
}
