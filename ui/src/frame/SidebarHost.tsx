// The sidebar's wiring: every tree change goes through the root store, and its actions open
// the panels of the router. It takes only what the sidebar draws, so an edit of the request
// leaves it alone.
import { memo } from 'preact/compat';
import { driftMark, type ContractStates } from '../features/contract';
import type { LeakGuard } from '../features/leak-guard';
import { Sidebar, UndoToast, useUndoOffer } from '../features/sidebar';
import type { GitStatus } from '../ipc/commands';
import { displayName } from '../model/model';
import { folderRequestIds } from '../model/tree';
import type { Collection, HistoryEntry, Workspace } from '../model/types';
import * as tree from '../state/collectionActions';
import * as flows from '../state/collectionFlows';
import type { RootActions, RootStore } from '../state/rootState';
import * as ops from '../state/tabs';

export interface SidebarHostProps {
  collections: Collection[];
  history: HistoryEntry[];
  activeRequestId: string | null;
  git: Record<string, GitStatus>;
  contracts: ContractStates;
  leaks: Record<string, number>;
  actions: RootActions;
  store: RootStore;
  guard: LeakGuard;
  reloadFolder(path: string): Promise<void>;
  /** Stores the given workspace without the autosave's wait (an undo is kept at once). */
  saveSoon(latest: Workspace | null): void;
  /** Tells the user something the sidebar did besides what was asked. */
  tell(text: string): void;
}

export const SidebarHost = memo(function SidebarHost(p: SidebarHostProps) {
  const { actions, store, guard } = p;
  const marks = Object.fromEntries(p.collections.filter((c) => c.contract).map((c) => [c.id, driftMark(p.contracts[c.id])]));
  // A rename, move or delete in the sidebar has no tab to show it unsaved: it is stored at once
  // (once the save in flight has answered), not after the autosave's wait, which a crash would cut.
  const both = (change: Parameters<typeof actions.updateBoth>[0]) => {
    actions.updateBoth(change);
    p.saveSoon(store.peek().workspace);
  };
  const { offer, offerUndo, dismiss } = useUndoOffer();
  // The trash button deletes at once; the toast brings the request back where it was.
  const deleteRequest = (collectionId: string, requestId: string) => {
    const now = store.peek();
    const deleted = now.workspace
      ? tree.deletedRequest({ workspace: now.workspace, tabs: store.tabsNow() }, collectionId, requestId)
      : null;
    both((s) => tree.deleteRequest(s, collectionId, requestId));
    if (!deleted) return;
    const undo = () => {
      // Stored at once, as every sidebar change: a crash right after the undo must not leave the
      // request deleted on disk.
      both((s) => tree.restoreRequest(s, deleted));
    };
    offerUndo({ text: `Deleted "${displayName(deleted.request)}"`, undo });
  };
  return (
    <>
    <Sidebar
      collections={p.collections}
      history={p.history}
      activeRequestId={p.activeRequestId}
      git={p.git}
      contractDrift={marks}
      leaks={p.leaks}
      onOpen={(request, source) => actions.updateTabs((s) => (source ? ops.openStored(s, request, source) : ops.openHistory(s, request)))}
      onNewCollection={(name) => both((s) => tree.addCollection(s, name))}
      onRenameCollection={(id, name) => both((s) => tree.renameCollection(s, id, name))}
      onDeleteCollection={(id) => both((s) => tree.deleteCollection(s, id))}
      onNewRequest={(cid, fid) => both((s) => tree.addRequest(s, cid, fid))}
      onRenameRequest={(cid, rid, name) => both((s) => tree.renameRequest(s, cid, rid, name))}
      onDuplicateRequest={(cid, rid) => both((s) => tree.duplicateRequest(s, cid, rid))}
      onDeleteRequest={deleteRequest}
      onNewFolder={(cid, parent, name) => both((s) => tree.addFolder(s, cid, parent, name))}
      onRenameFolder={(cid, fid, name) => both((s) => tree.renameFolder(s, cid, fid, name))}
      onDeleteFolder={(cid, fid, asked) => {
        const collection = store.peek().workspace?.collections.find((c) => c.id === cid);
        const folder = collection?.folders?.find((f) => f.id === fid);
        const kept = collection && asked ? folderRequestIds(collection, fid).filter((id) => !asked.has(id)).length : 0;
        both((s) => tree.deleteFolder(s, cid, fid, asked));
        if (collection && kept > 0) {
          p.tell(`Kept ${kept === 1 ? 'a request' : `${kept} requests`} an agent saved into “${folder?.name ?? ''}” while you decided, at the top level of “${collection.name}”.`);
        }
      }}
      onMove={(from, to) => both((s) => tree.move(s, from, to))}
      onEditSettings={(collectionId, folderId, section) => actions.openFolderSettings({ collectionId, folderId, section })}
      onReviewDrift={(collectionId) => actions.openPanel('drift', { collectionId })}
      onShowLeaks={(id) => void guard.guardCollection(id, { kind: 'git' }, { title: 'Secrets in this collection', when: 'in your next commit', always: true })}
      onRunCollection={(collectionId) => actions.openPanel('runner', { collectionId })}
      onLoadTest={(collectionId, requestId) => actions.openPanel('loadtest', { collectionId, requestId })}
      onMockCollection={(collectionId) => actions.openPanel('mock', { collectionId })}
      onDocsCollection={(collectionId) => actions.openPanel('docs', { collectionId })}
      onExportHttp={(id) => void flows.exportHttp(guard, id)}
      onSaveToFolder={(id) => void flows.saveToFolder(store, guard, id)}
      onReloadFolder={(path) => void p.reloadFolder(path)}
      onImport={() => actions.openPanel('import')}
      onOpenFolder={() => void flows.openFolder(store)}
      onClearHistory={() => both(tree.clearHistory)}
    />
    <UndoToast offer={offer} onDone={dismiss} />
    </>
  );
});
