// The top bar's wiring: the environment switch, new tabs, the panels it opens and the console.
import { AgentsButton } from '../features/agents';
import { ConsoleToggle } from '../features/console';
import { NetworkIndicator } from '../features/network';
import * as ops from '../state/tabs';
import type { Root } from './root';
import { UpdatePill } from '../features/updates';
import { TopBar } from './TopBar';

export function TopBarHost({ root }: { root: Root }) {
  const { workspace, actions, state } = root;
  const agentsOpen = state.panel === 'settings' && state.settingsSection === 'agents';
  const openSettings = (section: string) => {
    actions.setSettingsSection(section);
    actions.openPanel('settings');
  };
  return (
    <TopBar
      environments={workspace.environments}
      activeEnvironmentId={workspace.activeEnvironmentId}
      onEnvironment={(id) => actions.updateWorkspace((w) => ({ ...w, activeEnvironmentId: id }))}
      onNew={() => actions.updateTabs((s) => ops.openNew(s))}
      onWebSocket={() => actions.updateTabs((s) => ops.openWebSocket(s))}
      onImportCurl={() => actions.openPanel('curl')}
      onEnvironments={() => actions.openPanel('env')}
      consoleToggle={<ConsoleToggle open={state.consoleOpen} onToggle={actions.toggleConsole} />}
      network={<NetworkIndicator options={workspace.options} onOpen={openSettings} />}
      agents={<AgentsButton open={agentsOpen} onClick={() => (agentsOpen ? actions.closePanel() : openSettings('agents'))} />}
      settingsOpen={state.panel === 'settings'}
      onToggleSettings={() => actions.togglePanel('settings')}
      updatePill={<UpdatePill />}
    />
  );
}
