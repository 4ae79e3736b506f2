// The bar across the top of the window: the brand, the buttons that make tabs, the network
// and update indicators, the environment picker and the tool buttons. In a narrow page the quiet
// buttons keep their icons alone (their names stay as accessible labels and titles), and what
// still does not fit wraps to a second row: every control stays on screen.
import type { ComponentChildren } from 'preact';
import { FileText, Layers, Plug, Plus } from 'lucide-preact';
import { EnvironmentPicker } from '../features/environments';
import { SettingsButton } from '../features/settings';
import type { Environment } from '../model/types';
import { ThemeToggle } from './theme/ThemeToggle';

export interface TopBarProps {
  environments: Environment[];
  activeEnvironmentId: string | null;
  onEnvironment(id: string | null): void;
  onNew(): void;
  onWebSocket(): void;
  onImportCurl(): void;
  onEnvironments(): void;
  /** The console's toggle, from the console feature. */
  consoleToggle?: ComponentChildren;
  /** The agents button, drawn by its feature. */
  agents?: ComponentChildren;
  settingsOpen: boolean;
  onToggleSettings(): void;
  /** The network settings' indicator and the update pill, from their features. */
  network?: ComponentChildren;
  updatePill?: ComponentChildren;
}

export function TopBar(p: TopBarProps) {
  return (
    <header class="topbar">
      <div class="brand">
        <img src="./logo.svg" width={24} height={24} alt="" />
        <span>Molvek</span>
      </div>
      <button type="button" class="btn btn-sm" title="New request (Ctrl/⌘+T)" onClick={p.onNew}>
        <Plus size={14} /> New
      </button>
      <button type="button" class="btn btn-sm btn-ghost" title="New WebSocket request" aria-label="WebSocket" onClick={p.onWebSocket}>
        <Plug size={14} /> <span class="topbar-label">WebSocket</span>
      </button>
      <button type="button" class="btn btn-sm btn-ghost" title="Paste a cURL command" aria-label="Import cURL" onClick={p.onImportCurl}>
        <FileText size={14} /> <span class="topbar-label">Import cURL</span>
      </button>
      <div class="spacer" />
      {p.network}
      {p.updatePill}
      <EnvironmentPicker environments={p.environments} activeId={p.activeEnvironmentId} onChange={p.onEnvironment} />
      <button type="button" class="btn btn-sm btn-ghost" title="Manage environments" aria-label="Environments" onClick={p.onEnvironments}>
        <Layers size={14} /> <span class="topbar-label">Environments</span>
      </button>
      {p.consoleToggle}
      {p.agents}
      <ThemeToggle />
      <SettingsButton open={p.settingsOpen} onClick={p.onToggleSettings} />
    </header>
  );
}
