// The top bar's wiring: the environment switch, new tabs, the panels it opens and the console.
// It takes only what it draws, so an edit of the request leaves it alone.
import { memo } from 'preact/compat';
import { AgentsButton } from '../features/agents';
import { ConsoleToggle } from '../features/console';
import { NetworkIndicator } from '../features/network';
import type { Environment, SendOptions } from '../model/types';
import type { PanelId, RootActions } from '../state/rootState';
import * as ops from '../state/tabs';
import { UpdatePill } from '../features/updates';
import { TopBar } from './TopBar';

export interface TopBarHostProps {
  actions: RootActions;
  environments: Environment[];
  activeEnvironmentId: string | null;
  options: SendOptions;
  panel: PanelId | null;
  settingsSection: string;
  consoleOpen: boolean;
}

export const TopBarHost = memo(function TopBarHost(p: TopBarHostProps) {
  const { actions } = p;
  const agentsOpen = p.panel === 'settings' && p.settingsSection === 'agents';
  const openSettings = (section: string) => {
    actions.setSettingsSection(section);
    actions.openPanel('settings');
  };
  return (
    <TopBar
      environments={p.environments}
      activeEnvironmentId={p.activeEnvironmentId}
      onEnvironment={(id) => actions.updateWorkspace((w) => ({ ...w, activeEnvironmentId: id }))}
      onNew={() => actions.updateTabs((s) => ops.openNew(s))}
      onWebSocket={() => actions.updateTabs((s) => ops.openWebSocket(s))}
      onImportCurl={() => actions.openPanel('curl')}
      onEnvironments={() => actions.openPanel('env')}
      consoleToggle={<ConsoleToggle open={p.consoleOpen} onToggle={actions.toggleConsole} />}
      network={<NetworkIndicator options={p.options} onOpen={openSettings} />}
      agents={<AgentsButton open={agentsOpen} onClick={() => (agentsOpen ? actions.closePanel() : openSettings('agents'))} />}
      settingsOpen={p.panel === 'settings'}
      onToggleSettings={() => actions.togglePanel('settings')}
      updatePill={<UpdatePill />}
    />
  );
});
