// The open panel, at most one, each in its Modal. Panels of features that have not landed
// yet show nothing.
import type { Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { CookiesDialog } from '../features/cookies';
import { SaveDialog } from '../features/save';
import type { PanelId } from '../state/rootState';
import type { SaveTarget } from '../state/save';

export interface PanelHostProps {
  panel: PanelId | null;
  workspace: Workspace;
  tab: Tab;
  defaultName: string;
  onClose(): void;
  onSaveAs(name: string, target: SaveTarget, folderId: string | null): void;
  /** The host of the active request after substitution, lower case; the cookie panel starts there. */
  requestHost?: string;
  onOptions(change: (options: Workspace['options']) => Workspace['options']): void;
}

export function PanelHost(p: PanelHostProps) {
  switch (p.panel) {
    case 'save':
      return <SaveDialog collections={p.workspace.collections} defaultName={p.defaultName} onSave={p.onSaveAs} onClose={p.onClose} />;
    case 'cookies':
      return (
        <CookiesDialog
          enabled={p.workspace.options.cookies !== false}
          onEnabled={(cookies) => p.onOptions((o) => ({ ...o, cookies }))}
          initialDomain={p.requestHost}
          onClose={p.onClose}
        />
      );
    default:
      return null;
  }
}
