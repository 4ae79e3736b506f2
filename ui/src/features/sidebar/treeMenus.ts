// The menus of the collection tree: a collection's, a folder's and a request's entries, each running one of
// the sidebar's callbacks (read through a ref, so a menu opened earlier acts on the latest props).
import { ask } from '../../ipc';
import type { Collection, Folder, HttpRequest } from '../../model/types';
import { folderRequestIds } from '../../model/tree';
import type { MenuEntry } from '../../ui-kit';
import { folderRequestCount } from './treeRows';
import type { SidebarProps } from './types';

export interface MenuActions {
  latest: { current: SidebarProps };
  startNewFolder(collectionId: string, parentId: string | null): void;
  rename(id: string): void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function collectionMenu(c: Collection, { latest, startNewFolder, rename }: MenuActions): MenuEntry[] {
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
    { label: 'Rename', run: () => rename(c.id) },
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
      run: () => confirm(`Delete collection "${c.name}" and its ${plural(c.requests.length, 'request')}?`, () => latest.current.onDeleteCollection(c.id)),
    });
  }
  return entries;
}

export function folderMenu(c: Collection, f: Folder, { latest, startNewFolder, rename }: MenuActions): MenuEntry[] {
  return [
    { label: 'New request', run: () => latest.current.onNewRequest(c.id, f.id) },
    { label: 'New folder', run: () => startNewFolder(c.id, f.id) },
    'separator',
    { label: 'Auth & headers…', run: () => latest.current.onEditSettings(c.id, f.id) },
    { label: 'Rename', run: () => rename(f.id) },
    'separator',
    {
      label: 'Delete folder',
      danger: true,
      run: () => {
        const n = folderRequestCount(c, f.id);
        const question = n > 0 ? `Delete folder "${f.name}" with its ${plural(n, 'request')}?` : `Delete folder "${f.name}"?`;
        // The requests the question counts: one an agent saves there while the user answers is not the user's to lose.
        const asked = new Set(folderRequestIds(c, f.id));
        confirm(question, () => latest.current.onDeleteFolder(c.id, f.id, asked));
      },
    },
  ];
}

/** A request's menu: what its row buttons do, for a right-click on the row. Delete asks nothing (its toast undoes it). */
export function requestMenu(c: Collection, r: HttpRequest, { latest, rename }: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = [
    { label: 'Open', run: () => latest.current.onOpen(r, { collectionId: c.id, requestId: r.id }) },
    { label: 'Rename', run: () => rename(r.id) },
    { label: 'Duplicate', run: () => latest.current.onDuplicateRequest(c.id, r.id) },
  ];
  if (loadTestable(latest.current, r)) entries.push({ label: 'Load test…', run: () => latest.current.onLoadTest!(c.id, r.id) });
  entries.push('separator', { label: 'Delete', danger: true, run: () => latest.current.onDeleteRequest(c.id, r.id) });
  return entries;
}

/** Whether a request offers a load test: the sidebar was given one, and it is not a WebSocket or gRPC request. */
export function loadTestable(p: Pick<SidebarProps, 'onLoadTest'>, r: Pick<HttpRequest, 'method'>): boolean {
  return !!p.onLoadTest && !['WS', 'GRPC'].includes(r.method.toUpperCase());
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

