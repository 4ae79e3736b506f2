// What AppRoot owns while the page lives, and the operations through which every change of
// it goes. Late answers change it only through updates applied to the latest values.
import { useCallback, useMemo, useState } from 'preact/hooks';
import type { Workspace } from '../model/types';
import { activeTab, tabContext, type TabContext } from './derived';
import { newTab, patchTab, type Tab } from '../model/tab';

/** The panels, of which at most one is open. */
export type PanelId =
  | 'settings' | 'code' | 'curl' | 'env' | 'save' | 'folder' | 'drift'
  | 'cookies' | 'import' | 'runner' | 'loadtest' | 'mock' | 'docs' | 'ai';

export interface RootState {
  /** Nothing until the load has finished. */
  workspace: Workspace | null;
  /** Text of a failed load: shows the banner and stops the autosave. */
  loadError: string | null;
  tabs: Tab[];
  activeTabId: string;
  panel: PanelId | null;
  /** The section the settings panel shows; kept when the panel closes. */
  settingsSection: string;
  runtimeVariables: Record<string, string>;
  consoleOpen: boolean;
}

export interface RootActions {
  loaded(workspace: Workspace, error: string | null): void;
  /** Applies `change` to the latest workspace; ignored while none is loaded. */
  updateWorkspace(change: (w: Workspace) => Workspace): void;
  /** Merges a patch into the tab with that id; an unknown id changes nothing. */
  updateTab(id: string, patch: Partial<Tab>): void;
  setTabs(change: (tabs: Tab[]) => Tab[]): void;
  focusTab(id: string): void;
  /** Opens a panel in place of the one open before. */
  openPanel(id: PanelId): void;
  /** Opens a panel, or closes it when it is the one open. */
  togglePanel(id: PanelId): void;
  closePanel(): void;
  setSettingsSection(section: string): void;
  setRuntimeVariables(change: (vars: Record<string, string>) => Record<string, string>): void;
  toggleConsole(): void;
}

export function useRootState(): { state: RootState; actions: RootActions } {
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [first] = useState(() => newTab());
  const [tabs, setTabs] = useState<Tab[]>(() => [first]);
  const [activeTabId, setActiveTabId] = useState(first.id);
  const [panel, setPanel] = useState<PanelId | null>(null);
  const [settingsSection, setSettingsSection] = useState('general');
  const [runtimeVariables, setRuntimeVariables] = useState<Record<string, string>>({});
  const [consoleOpen, setConsoleOpen] = useState(false);

  const updateTab = useCallback((id: string, patch: Partial<Tab>) => setTabs((ts) => patchTab(ts, id, patch)), []);
  const actions = useMemo<RootActions>(
    () => ({
      loaded(w, error) {
        setWorkspace(w);
        setLoadError(error);
      },
      updateWorkspace: (change) => setWorkspace((w) => (w ? change(w) : w)),
      updateTab,
      setTabs,
      focusTab: setActiveTabId,
      openPanel: setPanel,
      togglePanel: (id) => setPanel((p) => (p === id ? null : id)),
      closePanel: () => setPanel(null),
      setSettingsSection,
      setRuntimeVariables,
      toggleConsole: () => setConsoleOpen((o) => !o),
    }),
    [updateTab],
  );

  const state = { workspace, loadError, tabs, activeTabId, panel, settingsSection, runtimeVariables, consoleOpen };
  return { state, actions };
}

/** The active tab and what it derives from the workspace; recomputed only when those change. */
export function useActiveTab(state: RootState): { tab: Tab; context: TabContext | null } {
  const tab = activeTab(state.tabs, state.activeTabId)!;
  const context = useMemo(
    () => (state.workspace ? tabContext(state.workspace, tab, state.runtimeVariables) : null),
    [state.workspace, tab, state.runtimeVariables],
  );
  return { tab, context };
}
