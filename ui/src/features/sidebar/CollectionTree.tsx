// The Collections tab: every collection with its folders and requests, flags and chips, row
// buttons, menus, naming in place and drag and drop. It changes nothing itself; each action
// is a callback.
import {
  AlertTriangle, Copy, Download, FileWarning, Folder as FolderIcon, FolderGit2, FolderOpen, FolderPlus, Gauge,
  KeyRound, Layers, Lock, MoreHorizontal, Pencil, Play, Plus, ShieldAlert, Trash2,
} from 'lucide-preact';
import type { VNode } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ask } from '../../ipc';
import { displayName } from '../../model/model';
import type { Collection, Folder } from '../../model/types';
import { InlineEdit, Menu, MethodBadge, type MenuEntry } from '../../ui-kit';
import { useRowWindow } from '../../ui-kit/code';
import { storeCollapsed, storedCollapsed } from './layout';
import {
  contractHint, dragStarted, dropTarget, exampleDots, folderFlagHint, folderRequestCount, gitStatusText, treeRows,
  type Collapsed, type DropMode, type DropTarget, type Dragged, type PendingFolder, type RowUnder, type TreeRow,
} from './treeRows';
import type { SidebarProps } from './types';

const MENU_WIDTH = 200;
/** Up to this many rows draw whole; a longer tree draws the rows near the viewport. */
const FULL_TREE_ROWS = 400;

interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
}

interface Press {
  dragged: Dragged;
  label: string;
  x: number;
  y: number;
  pointerId: number;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/**
 * One row, drawn again only when one of the inputs it shows changes: scrolling the tree draws
 * the rows that come into view and leaves the others alone. Its handlers reach the latest
 * props through a ref, never through the render that drew it.
 */
const Row = memo(
  ({ draw }: { draw: () => VNode; inputs: unknown[] }) => draw(),
  (a, b) => a.inputs.length === b.inputs.length && a.inputs.every((x, i) => x === b.inputs[i]),
);

function hasOwnAuth(c: Collection): boolean {
  return !!c.auth && c.auth.type !== 'none' && c.auth.type !== 'inherit';
}

/** A menu opened from a "More" button starts under its right edge, 200 px to the left. */
function fromButton(el: HTMLElement): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.right - MENU_WIDTH, y: r.bottom + 2 };
}

function rowKey(row: TreeRow): string {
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

export function CollectionTree(p: SidebarProps) {
  const [collapsed, setCollapsedState] = useState<Collapsed>(() => storedCollapsed());
  const [editing, setEditing] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingFolder | null>(null);
  const [newCollection, setNewCollection] = useState(false);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [ghost, setGhost] = useState<{ label: string; x: number; y: number } | null>(null);
  const [drop, setDrop] = useState<{ rowId: string; mode: DropMode; target: DropTarget } | null>(null);
  const swallowClick = useRef(false);
  const press = useRef<Press | null>(null);
  const dragging = useRef(false);
  const latest = useRef(p);
  latest.current = p;

  const rows = useMemo(() => treeRows(p.collections, collapsed, pending), [p.collections, collapsed, pending]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow(rows.length, scroller, '.tree-row', FULL_TREE_ROWS);
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;

  const setCollapsed = (change: (c: Collapsed) => Collapsed) =>
    setCollapsedState((c) => {
      const next = change(c);
      storeCollapsed(next);
      return next;
    });
  const expand = (...ids: string[]) => setCollapsed((c) => ({ ...c, ...Object.fromEntries(ids.map((id) => [id, false])) }));
  const toggle = (id: string) => setCollapsed((c) => ({ ...c, [id]: !c[id] }));

  const openMenu = (at: { x: number; y: number }, entries: MenuEntry[]) => setMenu({ ...at, entries });

  const startNewFolder = (collectionId: string, parentId: string | null) => {
    expand(collectionId, ...(parentId ? [parentId] : []));
    setPending({ collectionId, parentId });
  };

  const collectionMenu = (c: Collection): MenuEntry[] => {
    const entries: MenuEntry[] = [
      { label: 'New request', run: () => latest.current.onNewRequest(c.id, null) },
      { label: 'New folder', run: () => startNewFolder(c.id, null) },
      'separator',
      { label: 'Auth & headers…', run: () => latest.current.onEditSettings(c.id, null) },
      c.contract
        ? { label: 'OpenAPI contract…', run: () => latest.current.onEditSettings(c.id, null, 'contract') }
        : { label: 'Link OpenAPI spec…', run: () => latest.current.onEditSettings(c.id, null, 'contract') },
      { label: 'Run collection…', run: () => latest.current.onRunCollection(c.id) },
    ];
    if (latest.current.onLoadTest) entries.push({ label: 'Load test…', run: () => latest.current.onLoadTest!(c.id, null) });
    entries.push({ label: 'Mock server…', run: () => latest.current.onMockCollection(c.id) });
    if (c.path) entries.push({ label: 'Reload from disk', run: () => latest.current.onReloadFolder(c.path!) });
    else entries.push({ label: 'Save as files in a folder (git)…', run: () => latest.current.onSaveToFolder(c.id) });
    entries.push(
      { label: 'Export docs (HTML)…', run: () => latest.current.onDocsCollection(c.id) },
      { label: 'Export as .http file…', run: () => latest.current.onExportHttp(c.id) },
      'separator',
      { label: 'Rename', run: () => setEditing(c.id) },
    );
    if (c.path) {
      const path = c.path;
      entries.push({
        label: 'Remove from Molvek',
        danger: true,
        run: () => confirm(`Remove collection "${c.name}" from Molvek? The files in ${path} are kept.`, () => latest.current.onDeleteCollection(c.id)),
      });
    } else {
      entries.push({
        label: 'Delete collection',
        danger: true,
        run: () => confirm(`Delete collection "${c.name}" and its ${c.requests.length} requests?`, () => latest.current.onDeleteCollection(c.id)),
      });
    }
    return entries;
  };

  const folderMenu = (c: Collection, f: Folder): MenuEntry[] => [
    { label: 'New request', run: () => latest.current.onNewRequest(c.id, f.id) },
    { label: 'New folder', run: () => startNewFolder(c.id, f.id) },
    'separator',
    { label: 'Auth & headers…', run: () => latest.current.onEditSettings(c.id, f.id) },
    { label: 'Rename', run: () => setEditing(f.id) },
    'separator',
    {
      label: 'Delete folder',
      danger: true,
      run: () => {
        const n = folderRequestCount(c, f.id);
        const question = n > 0 ? `Delete folder "${f.name}" with its ${plural(n, 'request')}?` : `Delete folder "${f.name}"?`;
        confirm(question, () => latest.current.onDeleteFolder(c.id, f.id));
      },
    },
  ];

  // Drag and drop: a press on a folder or request row arms it; 5 px of movement starts it.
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
          if (found.mode === 'into' && found.target.parentId) expand(found.target.parentId);
        }
      }
      end();
    };
    const onCancel = (e: PointerEvent) => {
      if (press.current && e.pointerId === press.current.pointerId) end();
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    return () => {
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
  const indent = (depth: number) => ({ paddingLeft: `${10 + 12 * depth}px` });
  const button = (title: string, icon: preact.ComponentChild, run: (e: MouseEvent) => void) => (
    <button
      type="button"
      class="row-btn icon-btn"
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        run(e as unknown as MouseEvent);
      }}
    >
      {icon}
    </button>
  );

  const collectionRow = (row: Extract<TreeRow, { kind: 'collection' }>, index: number) => {
    const c = row.collection;
    const key = rowKey(row);
    const isCollapsed = !!collapsed[c.id];
    const drift = c.contract ? contractHint(p.contractDrift[c.id]) : null;
    const git = c.path ? p.git[c.path] : undefined;
    const leaks = p.leaks[c.id] ?? 0;
    const fileErrors = Array.isArray(c.fileErrors) ? c.fileErrors : [];
    return (
      <div
        key={key}
        data-row={key}
        data-index={index}
        class={`tree-row collection-row${dropClass(key)}`}
        onClick={clicked(() => toggle(c.id))}
        onContextMenu={(e) => {
          e.preventDefault();
          openMenu({ x: e.clientX, y: e.clientY }, collectionMenu(c));
        }}
      >
        <span class="caret">{isCollapsed ? '▸' : '▾'}</span>
        <Layers size={14} class="row-icon" />
        {editing === c.id ? (
          <InlineEdit
            value={c.name}
            onDone={(t) => {
              setEditing(null);
              if (t !== null) latest.current.onRenameCollection(c.id, t);
            }}
          />
        ) : (
          <span class="row-name">{c.name}</span>
        )}
        {/* The buttons that hover shows come before the flags, so that the flags stay where they
            are and a click aimed at one cannot land on a button that just took its place. */}
        <span class="row-buttons">
          {button('New request', <Plus size={13} />, () => latest.current.onNewRequest(c.id, null))}
          {button('New folder', <FolderPlus size={13} />, () => startNewFolder(c.id, null))}
          {button('Run collection', <Play size={13} />, () => latest.current.onRunCollection(c.id))}
          {button('More', <MoreHorizontal size={13} />, (e) =>
            openMenu(fromButton(e.currentTarget as HTMLElement), collectionMenu(c)),
          )}
        </span>
        {hasOwnAuth(c) && (
          <span class="flag auth-flag" title="Sets auth for requests inside">
            <KeyRound size={12} />
          </span>
        )}
        {drift && (
          <button
            type="button"
            class={`flag contract-flag drift-${p.contractDrift[c.id]}`}
            title={drift}
            onClick={(e) => {
              e.stopPropagation();
              if (latest.current.contractDrift[c.id] === 'error') latest.current.onEditSettings(c.id, null, 'contract');
              else latest.current.onReviewDrift(c.id);
            }}
          >
            <AlertTriangle size={12} />
          </button>
        )}
        {c.error !== undefined ? (
          <span class="flag error-flag" title={c.error}>
            <AlertTriangle size={12} />
          </span>
        ) : c.path ? (
          git ? (
            <span class={git.changed > 0 ? 'git-chip dirty' : 'git-chip'} title={`Stored as files in ${c.path}\n${gitStatusText(git)}`}>
              <FolderGit2 size={12} />
              <span>{git.branch}</span>
              {git.changed > 0 && <span class="git-changed">{git.changed}</span>}
            </span>
          ) : (
            <span class="flag folder-flag" title={`Stored as files in ${c.path}`}>
              <FolderOpen size={12} />
            </span>
          )
        ) : null}
        {fileErrors.length > 0 && (
          <span class="flag file-errors-flag" title={`Files left out when the folder was read:\n${fileErrors.join('\n')}`}>
            <FileWarning size={12} />
          </span>
        )}
        {leaks > 0 && (
          <button
            type="button"
            class="leak-chip"
            title={`${leaks} secret(s) would be committed with this folder. Click to review.`}
            onClick={(e) => {
              e.stopPropagation();
              latest.current.onShowLeaks(c.id);
            }}
          >
            <ShieldAlert size={12} />
            {leaks}
          </button>
        )}
        <span class="row-count">{c.requests.length > 0 ? c.requests.length : ''}</span>
      </div>
    );
  };

  const folderRow = (row: Extract<TreeRow, { kind: 'folder' }>, index: number) => {
    const { collection: c, folder: f } = row;
    const key = rowKey(row);
    const isCollapsed = !!collapsed[f.id];
    const hint = folderFlagHint(f);
    const count = folderRequestCount(c, f.id);
    return (
      <div
        key={key}
        data-row={key}
        data-index={index}
        class={`tree-row folder-row${dropClass(key)}`}
        style={indent(row.depth)}
        onPointerDown={(e) => arm(e, { kind: 'folder', collectionId: c.id, id: f.id }, f.name)}
        onClick={clicked(() => toggle(f.id))}
        onContextMenu={(e) => {
          e.preventDefault();
          openMenu({ x: e.clientX, y: e.clientY }, folderMenu(c, f));
        }}
      >
        <span class="caret">{isCollapsed ? '▸' : '▾'}</span>
        {isCollapsed ? <FolderIcon size={14} class="row-icon" /> : <FolderOpen size={14} class="row-icon" />}
        {editing === f.id ? (
          <InlineEdit
            value={f.name}
            onDone={(t) => {
              setEditing(null);
              if (t !== null) latest.current.onRenameFolder(c.id, f.id, t);
            }}
          />
        ) : (
          <span class="row-name">{f.name}</span>
        )}
        {hint && (
          <span class="flag auth-flag" title={hint}>
            <Lock size={12} />
          </span>
        )}
        <span class="row-count">{count > 0 ? count : ''}</span>
        <span class="row-buttons">
          {button('New request in this folder', <Plus size={13} />, () => latest.current.onNewRequest(c.id, f.id))}
          {button('New subfolder', <FolderPlus size={13} />, () => startNewFolder(c.id, f.id))}
          {button('More', <MoreHorizontal size={13} />, (e) => openMenu(fromButton(e.currentTarget as HTMLElement), folderMenu(c, f)))}
        </span>
      </div>
    );
  };

  const requestRow = (row: Extract<TreeRow, { kind: 'request' }>, index: number) => {
    const { collection: c, request: r } = row;
    const key = rowKey(row);
    const dots = editing === r.id ? null : exampleDots(r);
    const active = r.id === p.activeRequestId;
    return (
      <div
        key={key}
        data-row={key}
        data-index={index}
        class={`tree-row request-row${active ? ' active' : ''}${dropClass(key)}`}
        style={indent(row.depth)}
        onPointerDown={(e) => arm(e, { kind: 'request', collectionId: c.id, id: r.id }, displayName(r))}
        onClick={clicked(() => latest.current.onOpen(r, { collectionId: c.id, requestId: r.id }))}
      >
        <MethodBadge method={r.method} />
        {editing === r.id ? (
          <InlineEdit
            value={displayName(r)}
            onDone={(t) => {
              setEditing(null);
              if (t !== null) latest.current.onRenameRequest(c.id, r.id, t);
            }}
          />
        ) : (
          <span class="row-name">{displayName(r)}</span>
        )}
        {dots && (
          <span class="example-dots" title={dots.hint}>
            {dots.dots.map((d, i) => (
              <span key={i} class={`dot ${d}`} />
            ))}
          </span>
        )}
        <span class="row-buttons">
          {button('Rename', <Pencil size={13} />, () => setEditing(r.id))}
          {p.onLoadTest && !['WS', 'GRPC'].includes(r.method.toUpperCase()) && button('Load test', <Gauge size={13} />, () => latest.current.onLoadTest!(c.id, r.id))}
          {button('Duplicate', <Copy size={13} />, () => latest.current.onDuplicateRequest(c.id, r.id))}
          {button('Delete', <Trash2 size={13} />, () => latest.current.onDeleteRequest(c.id, r.id))}
        </span>
      </div>
    );
  };

  const newFolderRow = (row: Extract<TreeRow, { kind: 'new-folder' }>) => (
    <div key={rowKey(row)} class="tree-row new-folder-row" style={indent(row.depth)}>
      <FolderIcon size={14} class="row-icon" />
      <InlineEdit
        value=""
        placeholder="Folder name"
        onDone={(t) => {
          setPending(null);
          if (t !== null) latest.current.onNewFolder(row.collection.id, row.parentId, t);
        }}
      />
    </div>
  );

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
              const shown: unknown[] = [row, index, dropClass(key)];
              if (row.kind === 'collection') {
                const c = row.collection;
                shown.push(editing === c.id, p.contractDrift[c.id], c.path ? p.git[c.path] : undefined, p.leaks[c.id]);
                return <Row key={key} inputs={shown} draw={() => collectionRow(row, index)} />;
              }
              if (row.kind === 'folder') {
                shown.push(editing === row.folder.id);
                return <Row key={key} inputs={shown} draw={() => folderRow(row, index)} />;
              }
              if (row.kind === 'request') {
                shown.push(editing === row.request.id, row.request.id === p.activeRequestId, !!p.onLoadTest);
                return <Row key={key} inputs={shown} draw={() => requestRow(row, index)} />;
              }
              return <Row key={key} inputs={shown} draw={() => newFolderRow(row)} />;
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
      {ghost && (
        <div class="drag-ghost" style={{ left: `${ghost.x}px`, top: `${ghost.y}px` }}>
          {ghost.label}
        </div>
      )}
    </>
  );
}

/** The native warning question; Yes runs the action. A failed dialog asks nothing and does nothing. */
function confirm(question: string, yes: () => void): void {
  ask(question, { kind: 'warning' }).then(
    (ok) => {
      if (ok) yes();
    },
    () => {},
  );
}

