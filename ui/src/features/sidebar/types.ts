import type { GitStatus } from '../../ipc/commands';
import type { TabSource } from '../../model/tab';
import type { Collection, HistoryEntry, HttpRequest } from '../../model/types';
import type { DropTarget, Dragged } from './treeRows';

export type DriftMark = 'ok' | 'changed' | 'breaking' | 'error';

export interface SidebarProps {
  collections: Collection[];
  history: HistoryEntry[];
  activeRequestId: string | null;
  /** Folder path -> its git status. */
  git: Record<string, GitStatus>;
  contractDrift: Record<string, DriftMark>;
  leaks: Record<string, number>;
  onOpen(request: HttpRequest, source: TabSource | null): void;
  onNewCollection(name: string): void;
  onRenameCollection(collectionId: string, name: string): void;
  onDeleteCollection(collectionId: string): void;
  onNewRequest(collectionId: string, folderId: string | null): void;
  onRenameRequest(collectionId: string, requestId: string, name: string): void;
  onDuplicateRequest(collectionId: string, requestId: string): void;
  onDeleteRequest(collectionId: string, requestId: string): void;
  onNewFolder(collectionId: string, parentId: string | null, name: string): void;
  onRenameFolder(collectionId: string, folderId: string, name: string): void;
  /** ASKED: the requests the user was asked to delete with it (none given: all it holds). */
  onDeleteFolder(collectionId: string, folderId: string, asked?: ReadonlySet<string>): void;
  onEditSettings(collectionId: string, folderId: string | null, section?: string): void;
  onMove(dragged: Dragged, target: DropTarget): void;
  onReviewDrift(collectionId: string): void;
  onShowLeaks(collectionId: string): void;
  onRunCollection(collectionId: string): void;
  onMockCollection(collectionId: string): void;
  onDocsCollection(collectionId: string): void;
  onExportHttp(collectionId: string): void;
  onSaveToFolder(collectionId: string): void;
  /** When absent, no load-test entries show. */
  onLoadTest?: (collectionId: string, requestId: string | null) => void;
  onReloadFolder(path: string): void;
  onImport(): void;
  onOpenFolder(): void;
  onClearHistory(): void;
}
