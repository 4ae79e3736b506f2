// Drag and drop in the collection tree: a press on a folder or request row arms it, 5 px of
// movement starts it, the row under the pointer says where it would land, and the release moves
// it through the sidebar's `onMove`. The click that ends a drag is not a click on the row.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dragStarted, dropTarget, type Collapsed, type DropMode, type DropTarget, type Dragged, type RowUnder, type TreeRow } from './treeRows';
import { rowKey } from './treeKeys';
import type { SidebarProps } from './types';

interface Press {
  dragged: Dragged;
  label: string;
  x: number;
  y: number;
  pointerId: number;
}

export interface TreeDrag {
  /** The label that follows the pointer while dragging. */
  ghost: { label: string; x: number; y: number } | null;
  /** The drop class of the row with this key: " drop-before", " drop-into", ... or "". */
  dropClass(key: string): string;
  /** Arms a drag from a press on a row. */
  arm(e: PointerEvent, dragged: Dragged, label: string): void;
  /** A row's click handler that ignores the click ending a drag. */
  clicked(run: () => void): () => void;
}

export function useTreeDrag(
  rowsRef: { current: TreeRow[] },
  collapsedRef: { current: Collapsed },
  latest: { current: SidebarProps },
  expand: (...ids: string[]) => void,
): TreeDrag {
  const [ghost, setGhost] = useState<{ label: string; x: number; y: number } | null>(null);
  const [drop, setDrop] = useState<{ rowId: string; mode: DropMode; target: DropTarget } | null>(null);
  const swallowClick = useRef(false);
  const press = useRef<Press | null>(null);
  const dragging = useRef(false);
  const expandRef = useRef(expand);
  expandRef.current = expand;

  useEffect(() => {
    const underPointer = (x: number, y: number): { row: RowUnder; key: string; r: number } | null => {
      const el = (document.elementFromPoint?.(x, y) as HTMLElement | null)?.closest<HTMLElement>('[data-row]');
      const key = el?.dataset.row;
      const row = key ? rowsRef.current[Number(el!.dataset.index)] : undefined;
      if (!el || !key || !row || row.kind === 'new-folder' || rowKey(row) !== key) return null;
      const box = el.getBoundingClientRect();
      const r = box.height > 0 ? (y - box.top) / box.height : 0.5;
      const under: RowUnder =
        row.kind === 'collection'
          ? { kind: 'collection', collectionId: row.collection.id }
          : row.kind === 'folder'
            ? { kind: 'folder', collectionId: row.collection.id, folder: row.folder, collection: row.collection, collapsed: !!collapsedRef.current[row.folder.id] }
            : { kind: 'request', collectionId: row.collection.id, request: row.request, collection: row.collection };
      return { row: under, key, r };
    };
    const end = () => {
      press.current = null;
      if (dragging.current) document.body.classList.remove('tree-dragging');
      dragging.current = false;
      setGhost(null);
      setDrop(null);
    };
    const onMove = (e: PointerEvent) => {
      const at = press.current;
      if (!at || e.pointerId !== at.pointerId) return;
      if (!dragging.current) {
        if (!dragStarted(e.clientX - at.x, e.clientY - at.y)) return;
        dragging.current = true;
        document.body.classList.add('tree-dragging');
      }
      setGhost({ label: at.label, x: e.clientX + 12, y: e.clientY + 8 });
      const under = underPointer(e.clientX, e.clientY);
      const found = under ? dropTarget(at.dragged, under.row, under.r) : null;
      setDrop(found && under ? { rowId: under.key, ...found } : null);
    };
    const onUp = (e: PointerEvent) => {
      const at = press.current;
      if (!at || e.pointerId !== at.pointerId) return;
      if (dragging.current) {
        swallowClick.current = true;
        const under = underPointer(e.clientX, e.clientY);
        const found = under ? dropTarget(at.dragged, under.row, under.r) : null;
        if (found) {
          latest.current.onMove(at.dragged, found.target);
          if (found.mode === 'into' && found.target.parentId) expandRef.current(found.target.parentId);
        }
      }
      end();
    };
    const onCancel = (e: PointerEvent) => {
      if (press.current && e.pointerId === press.current.pointerId) end();
    };
    // A drag released off the rows gets no click, so any new press ends the wait for one.
    const onDown = () => {
      swallowClick.current = false;
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onCancel);
      if (dragging.current) document.body.classList.remove('tree-dragging');
    };
    // The handlers read the latest rows and props through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const arm = (e: PointerEvent, dragged: Dragged, label: string) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement;
    if (t.closest('button, input, textarea, select')) return;
    press.current = { dragged, label, x: e.clientX, y: e.clientY, pointerId: e.pointerId };
  };
  /** The click that ends a drag is not a click on the row. */
  const clicked = (run: () => void) => () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    run();
  };

  const dropClass = (key: string) => (drop && drop.rowId === key ? ` drop-${drop.mode}` : '');
  return { ghost, dropClass, arm, clicked };
}
