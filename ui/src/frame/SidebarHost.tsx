// The sidebar's wiring: every tree change goes through the root store, and its actions open
// the panels of the router.
import { driftMark } from '../features/contract';
import { Sidebar } from '../features/sidebar';
import * as tree from '../state/collectionActions';
import * as flows from '../state/collectionFlows';
import * as ops from '../state/tabs';
import type { Root } from './root';

export function SidebarHost({ root }: { root: Root }) {
  const { workspace, actions, store, guard, sync, tab } = root;
  const marks = Object.fromEntries(
    workspace.collections.filter((c) => c.contract).map((c) => [c.id, driftMark(root.contracts.states[c.id])]),
  );
  const both = actions.updateBoth;
  return (
    <Sidebar
      collections={workspace.collections}
      history={workspace.history}
      activeRequestId={tab.source?.requestId ?? null}
      git={sync.git}
      contractDrift={marks}
      leaks={root.leaks}
      onOpen={(request, source) => actions.updateTabs((s) => (source ? ops.openStored(s, request, source) : ops.openHistory(s, request)))}
      onNewCollection={(name) => both((s) => tree.addCollection(s, name))}
      onRenameCollection={(id, name) => both((s) => tree.renameCollection(s, id, name))}
      onDeleteCollection={(id) => both((s) => tree.deleteCollection(s, id))}
      onNewRequest={(cid, fid) => both((s) => tree.addRequest(s, cid, fid))}
      onRenameRequest={(cid, rid, name) => both((s) => tree.renameRequest(s, cid, rid, name))}
      onDuplicateRequest={(cid, rid) => both((s) => tree.duplicateRequest(s, cid, rid))}
      onDeleteRequest={(cid, rid) => both((s) => tree.deleteRequest(s, cid, rid))}
      onNewFolder={(cid, parent, name) => both((s) => tree.addFolder(s, cid, parent, name))}
      onRenameFolder={(cid, fid, name) => both((s) => tree.renameFolder(s, cid, fid, name))}
      onDeleteFolder={(cid, fid) => both((s) => tree.deleteFolder(s, cid, fid))}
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
      onReloadFolder={(path) => void sync.reload(path)}
      onImport={() => actions.openPanel('import')}
      onOpenFolder={() => void flows.openFolder(store)}
      onClearHistory={() => both(tree.clearHistory)}
    />
  );
}
