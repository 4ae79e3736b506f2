// What AppRoot owns while the page lives, and the operations through which every change of
// it goes. Each field is a signal of the root store; late answers change it only through
// updates applied to the latest values.
import { useMemo } from 'preact/hooks';
import { collectSoon } from '../ipc';
import type { Workspace } from '../model/types';
import { activeEnvironment, sourceCollection, tabContext, variableScope, type TabContext } from './derived';
import type { SendState } from '../model/send';
import { activeTabOf, droppedLarge, newTab, patchTab, withSend, type Tab, type TabPatch } from '../model/tab';
import { batch, signal } from './store';
import type { TabsState } from './tabs';

/** Each panel, of which at most one is open, with what it was opened for (null: nothing). */
export interface PanelTargets {
  settings: null;
  code: null;
  curl: null;
  env: null;
  save: null;
  cookies: null;
  import: null;
  ai: null;
  folder: FolderTarget;
  drift: { collectionId: string };
  runner: { collectionId: string };
  loadtest: { collectionId: string; requestId: string | null };
  mock: { collectionId: string | null };
  docs: { collectionId: string | null };
}

export type PanelId = keyof PanelTargets;

/** The open panel and its target. */
export type OpenPanel = { [K in PanelId]: { id: K; target: PanelTargets[K] } }[PanelId];

/** The panels opened without a target. */
export type PlainPanel = { [K in PanelId]: PanelTargets[K] extends null ? K : never }[PanelId];

/** The target argument of `openPanel`: none for a plain panel. */
type TargetArg<K extends PanelId> = PanelTargets[K] extends null ? [] : [target: PanelTargets[K]];

export interface RootState {
  /** Nothing until the load has finished. */
  workspace: Workspace | null;
  /** Text of a failed load: shows the banner and stops the autosave. */
  loadError: string | null;
  tabs: Tab[];
  activeTabId: string;
  /** The open panel's id (the crash reports name the view by it). */
  panel: PanelId | null;
  /** The open panel with its target. */
  openPanel: OpenPanel | null;
  /** The section the settings panel shows; kept when the panel closes. */
  settingsSection: string;
  runtimeVariables: Record<string, string>;
  consoleOpen: boolean;
}

export interface FolderTarget {
  collectionId: string;
  folderId: string | null;
  section?: string;
}

export interface RootActions {
  loaded(workspace: Workspace, error: string | null): void;
  /** Applies `change` to the latest workspace; ignored while none is loaded. */
  updateWorkspace(change: (w: Workspace) => Workspace): void;
  /** Merges a patch into the tab with that id; an unknown id changes nothing. */
  updateTab(id: string, patch: TabPatch): void;
  /** Moves the send of the tab with that id on from its latest value; an unknown id changes nothing. */
  updateSend(id: string, change: (send: SendState) => SendState): void;
  setTabs(change: (tabs: Tab[]) => Tab[]): void;
  /** Changes the tabs and the active id together, from their latest values. */
  updateTabs(change: (s: TabsState) => TabsState): void;
  /** Changes the workspace and the tabs together, from their latest values; ignored while none is loaded. */
  updateBoth(change: (s: { workspace: Workspace; tabs: TabsState }) => { workspace: Workspace; tabs: TabsState }): void;
  focusTab(id: string): void;
  /** Opens a panel in place of the one open before, with its target. */
  openPanel<K extends PanelId>(id: K, ...target: TargetArg<K>): void;
  /** Opens a panel, or closes it when it is the one open. */
  togglePanel(id: PlainPanel): void;
  closePanel(): void;
  setSettingsSection(section: string): void;
  setRuntimeVariables(change: (vars: Record<string, string>) => Record<string, string>): void;
  toggleConsole(): void;
  /** Opens the folder panel on a collection or folder, at a section. */
  openFolderSettings(target: FolderTarget): void;
}

export interface RootStore {
  /** Reads every field: a view that calls it while rendering redraws on any change. */
  snapshot(): RootState;
  /** The latest values, outside any render (no subscription). */
  peek(): RootState;
  /** The active tab now, by `activeTabOf`, outside any render. */
  activeTab(): Tab | undefined;
  /** The tabs now with the id of that active tab, as the tab operations take them. */
  tabsNow(): TabsState;
  actions: RootActions;
  /** Tab id -> the id of its running send; the send flow fills it, closing a tab reads it. */
  sendIds: Map<string, string>;
  /** Tab id -> the abort of its compare send, which the core stops on a cancel, a new send or the tab's close. */
  compares: Map<string, AbortController>;
  /** WebSocket sessions to close as soon as their connect answers. */
  closingSessions: Set<string>;
}

export function createRootStore(): RootStore {
  const first = newTab();
  const s = {
    workspace: signal<Workspace | null>(null),
    loadError: signal<string | null>(null),
    tabs: signal<Tab[]>([first]),
    activeTabId: signal(first.id),
    panel: signal<OpenPanel | null>(null),
    settingsSection: signal('general'),
    runtimeVariables: signal<Record<string, string>>({}),
    consoleOpen: signal(false),
  };
  const read = (get: <T>(x: { value: T; peek(): T }) => T): RootState => ({
    workspace: get(s.workspace),
    loadError: get(s.loadError),
    tabs: get(s.tabs),
    activeTabId: get(s.activeTabId),
    panel: get(s.panel)?.id ?? null,
    openPanel: get(s.panel),
    settingsSection: get(s.settingsSection),
    runtimeVariables: get(s.runtimeVariables),
    consoleOpen: get(s.consoleOpen),
  });
  // The web engine collects only as the page allocates again, so an idle page would keep the
  // bodies of closed tabs and replaced answers: a change that lets go of a large one says so.
  const writeTabs = (next: Tab[]) => {
    const before = s.tabs.peek();
    s.tabs.value = next;
    if (next !== before && droppedLarge(before, next)) collectSoon();
  };
  const setTabs = (change: (tabs: Tab[]) => Tab[]) => writeTabs(change(s.tabs.peek()));
  // The tab operations see the tab that is shown as active, also when the stored id went stale.
  const tabsNow = (): TabsState => {
    const tabs = s.tabs.peek();
    return { tabs, activeId: activeTabOf(tabs, s.activeTabId.peek())?.id ?? '' };
  };
  const actions: RootActions = {
    loaded(w, error) {
      batch(() => {
        s.workspace.value = w;
        s.loadError.value = error;
      });
    },
    updateWorkspace(change) {
      const w = s.workspace.peek();
      if (w) s.workspace.value = change(w);
    },
    updateTab: (id, patch) => setTabs((ts) => patchTab(ts, id, patch)),
    updateSend: (id, change) =>
      setTabs((ts) => {
        const i = ts.findIndex((t) => t.id === id);
        const send = i < 0 ? undefined : change(ts[i].send);
        return send === undefined || send === ts[i].send ? ts : ts.map((t, j) => (j === i ? withSend(t, send) : t));
      }),
    setTabs,
    updateTabs(change) {
      const next = change(tabsNow());
      batch(() => {
        writeTabs(next.tabs);
        s.activeTabId.value = next.activeId;
      });
    },
    updateBoth(change) {
      const w = s.workspace.peek();
      if (!w) return;
      const next = change({ workspace: w, tabs: tabsNow() });
      batch(() => {
        s.workspace.value = next.workspace;
        writeTabs(next.tabs.tabs);
        s.activeTabId.value = next.tabs.activeId;
      });
    },
    focusTab: (id) => void (s.activeTabId.value = id),
    openPanel: (id, ...target) => void (s.panel.value = { id, target: target[0] ?? null } as OpenPanel),
    togglePanel: (id) => void (s.panel.value = s.panel.peek()?.id === id ? null : ({ id, target: null } as OpenPanel)),
    closePanel: () => void (s.panel.value = null),
    setSettingsSection: (section) => void (s.settingsSection.value = section),
    setRuntimeVariables: (change) => void (s.runtimeVariables.value = change(s.runtimeVariables.peek())),
    toggleConsole: () => void (s.consoleOpen.value = !s.consoleOpen.peek()),
    openFolderSettings: (target) => void (s.panel.value = { id: 'folder', target }),
  };
  return {
    snapshot: () => read((x) => x.value),
    peek: () => read((x) => x.peek()),
    activeTab: () => activeTabOf(s.tabs.peek(), s.activeTabId.peek()),
    tabsNow,
    actions,
    sendIds: new Map(),
    compares: new Map(),
    closingSessions: new Set(),
  };
}

/** The root store of the calling view, made once; reading it subscribes the view. */
export function useRootState(): { state: RootState; actions: RootActions; store: RootStore } {
  const store = useMemo(createRootStore, []);
  return { state: store.snapshot(), actions: store.actions, store };
}

/** The active tab and what it derives from the workspace; recomputed only when those change. */
export function useActiveTab(state: RootState): { tab: Tab; context: TabContext | null } {
  const tab = activeTabOf(state.tabs, state.activeTabId)!;
  const { workspace, runtimeVariables } = state;
  const collection = workspace ? sourceCollection(workspace, tab) : undefined;
  const environment = workspace ? activeEnvironment(workspace) : undefined;
  // Kept while its inputs are the same objects: a key typed into the request then leaves every
  // coloured field's scope as it was, so none of them recolours or rebuilds its menu.
  const scope = useMemo(() => variableScope(collection, environment, runtimeVariables), [collection, environment, runtimeVariables]);
  const context = useMemo(
    () => (workspace ? tabContext(workspace, tab, runtimeVariables, scope) : null),
    [workspace, tab, runtimeVariables, scope],
  );
  return { tab, context };
}
