// The Collections tab: every collection with its folders and requests, flags and chips, row
// buttons, menus, naming in place and drag and drop. It changes nothing itself; each action
// is a callback. The rows are drawn in TreeRowViews.tsx, the menus built in treeMenus.ts, and
// drag and drop lives in useTreeDrag.ts.
import { Download, FolderGit2, Plus } from 'lucide-preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { InlineEdit, Menu, type MenuEntry } from '../../ui-kit';
import { useRowWindow } from '../../ui-kit/code';
import { storeCollapsed, storedCollapsed } from './layout';
import { rowKey } from './treeKeys';
import type { MenuActions } from './treeMenus';
import { treeRows, type Collapsed, type PendingFolder } from './treeRows';
import { Row, collectionRow, folderRow, newFolderRow, requestRow, type RowContext } from './TreeRowViews';
import type { SidebarProps } from './types';
import { useTreeDrag } from './useTreeDrag';

/** Up to this many rows draw whole; a longer tree draws the rows near the viewport. */
const FULL_TREE_ROWS = 400;

interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
}

/** The tree's collapsed rows, kept in local storage; `expand` opens rows, `toggle` flips one. */
function useCollapsed() {
  const [collapsed, setCollapsedState] = useState<Collapsed>(() => storedCollapsed());
  const setCollapsed = (change: (c: Collapsed) => Collapsed) =>
    setCollapsedState((c) => {
      const next = change(c);
      storeCollapsed(next);
      return next;
    });
  const expand = (...ids: string[]) => setCollapsed((c) => ({ ...c, ...Object.fromEntries(ids.map((id) => [id, false])) }));
  const toggle = (id: string) => setCollapsed((c) => ({ ...c, [id]: !c[id] }));
  return { collapsed, expand, toggle };
}

export function CollectionTree(p: SidebarProps) {
  const { collapsed, expand, toggle } = useCollapsed();
  const [editing, setEditing] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingFolder | null>(null);
  const [newCollection, setNewCollection] = useState(false);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const latest = useRef(p);
  latest.current = p;

  const rows = useMemo(() => treeRows(p.collections, collapsed, pending), [p.collections, collapsed, pending]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow(rows.length, scroller, '.tree-row', FULL_TREE_ROWS);
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;
  const drag = useTreeDrag(rowsRef, collapsedRef, latest, expand);

  const openMenu = (at: { x: number; y: number }, entries: MenuEntry[]) => setMenu({ ...at, entries });
  const startNewFolder = (collectionId: string, parentId: string | null) => {
    expand(collectionId, ...(parentId ? [parentId] : []));
    setPending({ collectionId, parentId });
  };
  const menus: MenuActions = { latest, startNewFolder, rename: setEditing };
  const ctx: RowContext = {
    p, latest, collapsed, editing, setEditing, toggle, openMenu, startNewFolder, clearPending: () => setPending(null), menus, drag,
  };

  const empty = p.collections.length === 0 && !newCollection;
  return (
    <>
      <div class="collection-tree">
        <div class="sidebar-bar">
          <button type="button" class="btn btn-sm" onClick={() => setNewCollection(true)}>
            <Plus size={13} /> New
          </button>
          <span class="spacer" />
          <button
            type="button"
            class="icon-btn"
            title="Import from Postman, Insomnia, Bruno, Hoppscotch, OpenAPI, .http or cURL"
            aria-label="Import"
            onClick={p.onImport}
          >
            <Download size={14} />
          </button>
          <button type="button" class="icon-btn" title="Open a collection folder (git)" aria-label="Open folder" onClick={p.onOpenFolder}>
            <FolderGit2 size={14} />
          </button>
        </div>
        {empty ? (
          <div class="sidebar-empty">
            <b>No collections yet</b>
            <p>Group requests you use often. Save the open request, or bring in what you already have.</p>
            <button type="button" class="btn btn-sm" onClick={() => setNewCollection(true)}>
              New collection
            </button>
            <button type="button" class="btn btn-sm" onClick={p.onImport}>
              Import Postman, Insomnia, Bruno…
            </button>
            <button type="button" class="btn btn-sm" onClick={p.onOpenFolder}>
              Open a git folder
            </button>
          </div>
        ) : (
          <div class="sidebar-list" role="tree" ref={scroller} onScroll={win.onScroll}>
            {newCollection && (
              <div class="tree-row new-collection-row">
                <InlineEdit
                  value=""
                  placeholder="Collection name"
                  onDone={(t) => {
                    setNewCollection(false);
                    if (t !== null) p.onNewCollection(t);
                  }}
                />
              </div>
            )}
            {win.before > 0 && <div style={{ height: `${win.before}px` }} />}
            {rows.slice(win.first, win.last).map((row, i) => {
              const index = win.first + i;
              const key = rowKey(row);
              // What a row shows besides its row: whatever else its drawing reads from state and props.
              const shown: unknown[] = [row, index, drag.dropClass(key)];
              if (row.kind === 'collection') {
                const c = row.collection;
                shown.push(editing === c.id, p.contractDrift[c.id], c.path ? p.git[c.path] : undefined, p.leaks[c.id]);
                return <Row key={key} inputs={shown} draw={() => collectionRow(row, index, ctx)} />;
              }
              if (row.kind === 'folder') {
                shown.push(editing === row.folder.id);
                return <Row key={key} inputs={shown} draw={() => folderRow(row, index, ctx)} />;
              }
              if (row.kind === 'request') {
                shown.push(editing === row.request.id, row.request.id === p.activeRequestId, !!p.onLoadTest);
                return <Row key={key} inputs={shown} draw={() => requestRow(row, index, ctx)} />;
              }
              return <Row key={key} inputs={shown} draw={() => newFolderRow(row, ctx)} />;
            })}
            {win.after > 0 && <div style={{ height: `${win.after}px` }} />}
          </div>
        )}
      </div>
      {/* Outside the tree's box: that box contains its layout, and so would place fixed boxes. */}
      {menu && (
        <Menu
          class="tree-menu"
          entries={menu.entries}
          left={Math.max(8, Math.min(menu.x, window.innerWidth - 210))}
          top={menu.y}
          onClose={() => setMenu(null)}
        />
      )}
      {drag.ghost && (
        <div class="drag-ghost" style={{ left: `${drag.ghost.x}px`, top: `${drag.ghost.y}px` }}>
          {drag.ghost.label}
        </div>
      )}
    </>
  );
}
