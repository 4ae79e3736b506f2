// The Collections tab: every collection with its folders and requests, flags and chips, row
// buttons, menus, naming in place and drag and drop. It changes nothing itself; each action
// is a callback. The rows are drawn in TreeRowViews.tsx, the menus built in treeMenus.ts, and
// drag and drop lives in useTreeDrag.ts.
import { Download, FolderGit2, Plus } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { InlineEdit, Menu, type MenuEntry } from '../../ui-kit';
import { useRowWindow } from '../../ui-kit/code';
import { storeCollapsed, storedCollapsed } from './layout';
import { rowKey } from './treeKeys';
import { collectionMenu, folderMenu, requestMenu, type MenuActions } from './treeMenus';
import { treeMove, typeAhead } from './treeNav';
import { treeRows, type Collapsed, type PendingFolder, type TreeRow } from './treeRows';
import { Row, collectionRow, folderRow, fromButton, newFolderRow, requestRow, type RowContext } from './TreeRowViews';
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

/**
 * The keyboard of the tree: which row is the Tab stop (the one focused last, else the open
 * request, else the first), and the keys that move, open, close and activate rows. `activate`
 * runs for Enter on a request, `menuOf` for the menu key (or Shift+F10) on any row, `remove` for
 * Delete.
 */
function useTreeKeys(
  rows: TreeRow[],
  collapsed: Collapsed,
  activeRequestId: string | null | undefined,
  scroller: { current: HTMLDivElement | null },
  win: { first: number; last: number },
  toggle: (id: string) => void,
  activate: (row: TreeRow) => void,
  menuOf: (row: TreeRow, el: HTMLElement) => void,
  remove: (row: TreeRow) => void,
) {
  const [focusKey, setFocusKey] = useState<string | null>(null);
  // A row to move the keyboard to once it is drawn (a windowed tree draws it after a scroll).
  const [want, setWant] = useState<{ key: string; index: number } | null>(null);
  const typed = useRef({ text: '', at: 0 });
  const keyed = rows.map(rowKey);
  const fallback = rows.findIndex((r) => r.kind === 'request' && r.request.id === activeRequestId);
  const tabKey =
    focusKey !== null && keyed.includes(focusKey) ? focusKey : keyed[fallback >= 0 ? fallback : rows.findIndex((r) => r.kind !== 'new-folder')] ?? null;

  useEffect(() => {
    const box = scroller.current;
    if (!want || !box) return;
    const el = box.querySelector<HTMLElement>(`[data-row="${CSS.escape(want.key)}"]`);
    if (el) {
      setWant(null);
      el.focus();
      el.scrollIntoView?.({ block: 'nearest' });
    } else {
      box.scrollTop = Math.max(0, want.index * 28 - box.clientHeight / 2);
    }
  }, [want, win.first, win.last]);

  const onKeyDown = (e: KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (el.getAttribute('role') !== 'treeitem' || e.altKey || e.ctrlKey || e.metaKey) return;
    const at = Number(el.dataset.index);
    const row = rows[at];
    if (!row) return;
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      menuOf(row, el);
      return;
    }
    if (e.key === 'Delete' && !e.shiftKey) {
      e.preventDefault();
      remove(row);
      return;
    }
    let move = treeMove(rows, collapsed, at, e.key);
    if (!move && e.key.length === 1 && e.key !== ' ') {
      const now = e.timeStamp;
      typed.current = { text: now - typed.current.at < 700 ? typed.current.text + e.key : e.key, at: now };
      move = { kind: 'focus', index: typeAhead(rows, at, typed.current.text) };
    }
    if (!move) return;
    e.preventDefault();
    if (move.kind === 'toggle') toggle(move.id);
    else if (move.kind === 'activate') activate(rows[move.index]);
    else {
      const key = keyed[move.index];
      setFocusKey(key);
      // A drawn row takes the focus at once, so the next key already acts from it; a row of a
      // windowed tree that is not drawn yet takes it once the scroll has drawn it.
      const drawn = scroller.current?.querySelector<HTMLElement>(`[data-row="${CSS.escape(key)}"]`);
      if (drawn) {
        drawn.focus();
        drawn.scrollIntoView?.({ block: 'nearest' });
      } else {
        setWant({ key, index: move.index });
      }
    }
  };
  // A row focused by a click or by Tab becomes the Tab stop.
  const onFocusIn = (e: FocusEvent) => {
    const key = (e.target as HTMLElement).dataset?.row;
    if ((e.target as HTMLElement).getAttribute?.('role') === 'treeitem' && key) setFocusKey(key);
  };
  return { tabKey, onKeyDown, onFocusIn };
}

export function CollectionTree(p: SidebarProps) {
  const { collapsed, expand, toggle } = useCollapsed();
  const [editing, setEditingState] = useState<string | null>(null);
  // A name field ended from the keyboard (Enter, Escape) gives the keyboard back to the tree.
  const refocus = useRef(false);
  const setEditing = (id: string | null) => {
    if (id === null && scroller.current?.contains(document.activeElement)) refocus.current = true;
    setEditingState(id);
  };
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
  const rowMenu = (row: TreeRow, el: HTMLElement) => {
    if (row.kind === 'collection') openMenu(fromButton(el), collectionMenu(row.collection, menus));
    else if (row.kind === 'folder') openMenu(fromButton(el), folderMenu(row.collection, row.folder, menus));
    else if (row.kind === 'request') openMenu(fromButton(el), requestMenu(row.collection, row.request, menus));
  };
  const keys = useTreeKeys(
    rows, collapsed, p.activeRequestId, scroller, win, toggle,
    (row) => {
      if (row.kind === 'request') latest.current.onOpen(row.request, { collectionId: row.collection.id, requestId: row.request.id });
    },
    rowMenu,
    // Delete does what the row's menu offers for it: a request goes at once (its toast undoes
    // it), a folder or a collection after its question.
    (row) => {
      const entries =
        row.kind === 'collection' ? collectionMenu(row.collection, menus)
        : row.kind === 'folder' ? folderMenu(row.collection, row.folder, menus)
        : row.kind === 'request' ? requestMenu(row.collection, row.request, menus)
        : [];
      const danger = entries.filter((x): x is Exclude<MenuEntry, 'separator'> => x !== 'separator' && !!x.danger).at(-1);
      danger?.run();
    },
  );

  useEffect(() => {
    if (editing !== null || !refocus.current) return;
    refocus.current = false;
    const key = keys.tabKey;
    if (key !== null) scroller.current?.querySelector<HTMLElement>(`[data-row="${CSS.escape(key)}"]`)?.focus();
  }, [editing]);

  const openMenu = (at: { x: number; y: number }, entries: MenuEntry[]) => setMenu({ ...at, entries });
  const startNewFolder = (collectionId: string, parentId: string | null) => {
    expand(collectionId, ...(parentId ? [parentId] : []));
    setPending({ collectionId, parentId });
  };
  const menus: MenuActions = { latest, startNewFolder, rename: setEditing };
  const ctx: RowContext = {
    p, latest, collapsed, editing, setEditing, toggle, openMenu, startNewFolder, clearPending: () => setPending(null), menus, drag,
    tabKey: keys.tabKey,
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
          <div
            class="sidebar-list"
            role="tree"
            aria-label="Collections"
            ref={scroller}
            onScroll={win.onScroll}
            onKeyDown={keys.onKeyDown}
            onFocusIn={keys.onFocusIn}
          >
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
              const shown: unknown[] = [row, index, drag.dropClass(key), keys.tabKey === key];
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
