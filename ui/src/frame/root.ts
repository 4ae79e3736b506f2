// What the root hands to the views of the active tab (the work area and the open panel): the
// state of this render, the store to act on, and the page's flows. Built once per render in
// AppRoot; the hosts that do not show the tab take only their own props instead.
import type { useContracts } from '../features/contract';
import type { LeakGuard } from '../features/leak-guard';
import type { Tab } from '../model/tab';
import type { Collection, Workspace } from '../model/types';
import type { Confirmer } from '../state/confirm';
import type { TabContext } from '../state/derived';
import type { FolderSync } from '../state/folderSync';
import type { GrpcFlow } from '../state/grpc';
import type { SaveOutOfTurn } from '../state/activeTab';
import type { RootActions, RootState, RootStore } from '../state/rootState';
import type { SendFlow } from '../state/send';
import type { Closed, TabsState } from '../state/tabs';
import type { WsFlow } from '../state/ws';

export interface Root {
  state: RootState;
  store: RootStore;
  actions: RootActions;
  workspace: Workspace;
  tab: Tab;
  /** The active tab's effective request, variables in effect, inheritance and endpoint. */
  context: TabContext | null;
  confirmer: Confirmer;
  guard: LeakGuard;
  contracts: ReturnType<typeof useContracts>;
  flow: SendFlow;
  wsFlow: WsFlow;
  grpcFlow: GrpcFlow;
  sync: FolderSync;
  leaks: Record<string, number>;
  /** The variables in effect for a collection's panels. */
  variablesFor(collection: Collection): Record<string, string>;
  /** Saves the active tab, or opens the save panel for a tab without a source. */
  save(): void;
  /** Hands the store's newest workspace to the core out of turn (a tab just saved into it). */
  saveSoon: SaveOutOfTurn;
  /** Ctrl+Enter: sends, connects or calls as the active tab's kind asks. */
  sendShortcut(): void;
  /** One cURL command into a blank tab, else a new one; the caller shows a failure. */
  importCurl(text: string): Promise<void>;
  /** The example the request editor opens after a save-as-example. */
  focusExample: { tabId: string; id: string } | null;
  /** A save-as-example added this example (null: nothing was added). */
  onExampleSaved(exampleId: string | null): void;
  /** Closes tabs and stops what they still run. */
  closing(run: (s: TabsState) => Closed): void;
}
