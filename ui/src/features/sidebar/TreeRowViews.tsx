// The rows of the collection tree as drawn: a collection with its flags and chips, a folder, a
// request, the field of a new folder. Each reads what it shows from the tree's state and acts
// through the sidebar's callbacks (the latest props, through a ref).
import {
  AlertTriangle, Copy, FileWarning, Folder as FolderIcon, FolderGit2, FolderOpen, FolderPlus, Gauge, KeyRound, Layers, Lock,
  MoreHorizontal, Pencil, Play, Plus, ShieldAlert, Trash2,
} from 'lucide-preact';
import type { VNode } from 'preact';
import { memo } from 'preact/compat';
import { displayName } from '../../model/model';
import type { Collection } from '../../model/types';
import { InlineEdit, MethodBadge, type MenuEntry } from '../../ui-kit';
import { rowKey } from './treeKeys';
import type { MenuActions } from './treeMenus';
import { collectionMenu, folderMenu, loadTestable, requestMenu } from './treeMenus';
import { contractHint, exampleDots, folderFlagHint, folderRequestCount, gitStatusText, type Collapsed, type TreeRow } from './treeRows';
import type { TreeDrag } from './useTreeDrag';
import type { SidebarProps } from './types';

export const MENU_WIDTH = 200;

/**
 * One row, drawn again only when one of the inputs it shows changes: scrolling the tree draws
 * the rows that come into view and leaves the others alone. Its handlers reach the latest
 * props through a ref, never through the render that drew it.
 */
export const Row = memo(
  ({ draw }: { draw: () => VNode; inputs: unknown[] }) => draw(),
  (a, b) => a.inputs.length === b.inputs.length && a.inputs.every((x, i) => x === b.inputs[i]),
);

function hasOwnAuth(c: Collection): boolean {
  return !!c.auth && c.auth.type !== 'none' && c.auth.type !== 'inherit';
}

/** A menu opened from a "More" button starts under its right edge, 200 px to the left. */
export function fromButton(el: HTMLElement): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.right - MENU_WIDTH, y: r.bottom + 2 };
}

/** What the rows read besides their own row. */
export interface RowContext {
  p: SidebarProps;
  latest: { current: SidebarProps };
  collapsed: Collapsed;
  editing: string | null;
  setEditing(id: string | null): void;
  toggle(id: string): void;
  openMenu(at: { x: number; y: number }, entries: MenuEntry[]): void;
  startNewFolder(collectionId: string, parentId: string | null): void;
  clearPending(): void;
  menus: MenuActions;
  drag: TreeDrag;
  /** The key of the one row in the Tab order. */
  tabKey: string | null;
}

/** What makes a row a tree item: its level, whether it is open, the Tab stop. */
function treeItem(row: TreeRow, key: string, x: RowContext, open: boolean | undefined, selected = false) {
  return {
    role: 'treeitem' as const,
    'aria-level': row.depth + 1,
    'aria-expanded': open,
    'aria-selected': selected,
    tabIndex: key === x.tabKey ? 0 : -1,
  };
}

const indent = (depth: number) => ({ paddingLeft: `${10 + 12 * depth}px` });
const button = (title: string, icon: preact.ComponentChild, run: (e: MouseEvent) => void) => (
  <button
    type="button"
    class="row-btn icon-btn"
    title={title}
    aria-label={title}
    // The tree is one stop in the Tab order; its row actions are in the row's menu and on hover.
    tabIndex={-1}
    onClick={(e) => {
      e.stopPropagation();
      run(e as unknown as MouseEvent);
    }}
  >
    {icon}
  </button>
);

export function collectionRow(row: Extract<TreeRow, { kind: 'collection' }>, index: number, x: RowContext) {
  const { p, latest, collapsed, editing, setEditing, toggle, openMenu, startNewFolder, menus } = x;
  const { clicked, dropClass } = x.drag;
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
      {...treeItem(row, key, x, !isCollapsed)}
      onClick={clicked(() => toggle(c.id))}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu({ x: e.clientX, y: e.clientY }, collectionMenu(c, menus));
      }}
    >
      <span class="caret" aria-hidden="true">{isCollapsed ? '▸' : '▾'}</span>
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
      {/* The count and, in its place while the row is hovered, the buttons: one slot at the end,
          the same width with and without the pointer, so that neither the flags before it nor
          the stretch right of the name change under a click aimed at them. */}
      <span class="row-end">
        <span class="row-count">{c.requests.length > 0 ? c.requests.length : ''}</span>
        <span class="row-buttons">
          {button('New request', <Plus size={13} />, () => latest.current.onNewRequest(c.id, null))}
          {button('New folder', <FolderPlus size={13} />, () => startNewFolder(c.id, null))}
          {button('Run collection', <Play size={13} />, () => latest.current.onRunCollection(c.id))}
          {button('More', <MoreHorizontal size={13} />, (e) =>
            openMenu(fromButton(e.currentTarget as HTMLElement), collectionMenu(c, menus)),
          )}
        </span>
      </span>
    </div>
  );
}

export function folderRow(row: Extract<TreeRow, { kind: 'folder' }>, index: number, x: RowContext) {
  const { latest, collapsed, editing, setEditing, toggle, openMenu, startNewFolder, menus } = x;
  const { arm, clicked, dropClass } = x.drag;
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
      {...treeItem(row, key, x, !isCollapsed)}
      style={indent(row.depth)}
      onPointerDown={(e) => arm(e, { kind: 'folder', collectionId: c.id, id: f.id }, f.name)}
      onClick={clicked(() => toggle(f.id))}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu({ x: e.clientX, y: e.clientY }, folderMenu(c, f, menus));
      }}
    >
      <span class="caret" aria-hidden="true">{isCollapsed ? '▸' : '▾'}</span>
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
        {button('More', <MoreHorizontal size={13} />, (e) => openMenu(fromButton(e.currentTarget as HTMLElement), folderMenu(c, f, menus)))}
      </span>
    </div>
  );
}

export function requestRow(row: Extract<TreeRow, { kind: 'request' }>, index: number, x: RowContext) {
  const { p, latest, editing, setEditing, openMenu, menus } = x;
  const { arm, clicked, dropClass } = x.drag;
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
      {...treeItem(row, key, x, undefined, active)}
      style={indent(row.depth)}
      onPointerDown={(e) => arm(e, { kind: 'request', collectionId: c.id, id: r.id }, displayName(r))}
      onClick={clicked(() => latest.current.onOpen(r, { collectionId: c.id, requestId: r.id }))}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu({ x: e.clientX, y: e.clientY }, requestMenu(c, r, menus));
      }}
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
        {loadTestable(p, r) && button('Load test', <Gauge size={13} />, () => latest.current.onLoadTest!(c.id, r.id))}
        {button('Duplicate', <Copy size={13} />, () => latest.current.onDuplicateRequest(c.id, r.id))}
        {button('Delete', <Trash2 size={13} />, () => latest.current.onDeleteRequest(c.id, r.id))}
      </span>
    </div>
  );
}

export function newFolderRow(row: Extract<TreeRow, { kind: 'new-folder' }>, x: RowContext) {
  const { latest } = x;
  return (
    <div key={rowKey(row)} class="tree-row new-folder-row" style={indent(row.depth)}>
      <FolderIcon size={14} class="row-icon" />
      <InlineEdit
        value=""
        placeholder="Folder name"
        onDone={(t) => {
          x.clearPending();
          if (t !== null) latest.current.onNewFolder(row.collection.id, row.parentId, t);
        }}
      />
    </div>
  );
}
