// The open panel, at most one, each in its Modal. Panels of features that have not landed
// yet show nothing.
import type { Variables } from '../ipc';
import type { Tab } from '../model/tab';
import type { ComponentChildren } from 'preact';
import type { Collection, Environment, HttpRequest, Workspace } from '../model/types';
import { CodeDialog } from '../features/codegen';
import { CookiesDialog } from '../features/cookies';
import { DocsDialog, type DocsScope } from '../features/docs';
import { EnvironmentsDialog } from '../features/environments';
import { FolderSettingsDialog, type FolderSection } from '../features/folder-settings';
import { CurlImportDialog, ImportDialog } from '../features/import';
import type { ImportResult } from '../ipc/commands';
import { CertificatesSection, ProxySettingsSection, type SectionProps } from '../features/network';
import { MockDialog } from '../features/mock';
import { LoadTestDialog, type LoadTestDialogProps } from '../features/load-test';
import { SaveDialog } from '../features/save';
import { SettingsDialog, type SettingsSection } from '../features/settings';
import { crashSettings } from '../features/crash';
import { generalStores } from '../features/feedback';
import type { FolderTarget, PanelId } from '../state/rootState';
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
  onEnvironments(environments: Environment[]): void;
  folderTarget: FolderTarget | null;
  /** The folder panel's variables: the collection's, the active environment's, the runtime ones. */
  folderVariables(collection: Collection): Record<string, string>;
  onCollection(collection: Collection): void;
  /** The Contract section of a collection's settings. */
  contractSection(collection: Collection, onChange: (contract: string) => void): ComponentChildren;
  /** The drift dialog while the panel "drift" is open. */
  driftDialog: ComponentChildren;
  /** The runner panel while the panel "runner" is open. */
  runnerDialog?: ComponentChildren;
  settingsSection: string;
  onSettingsSection(id: SettingsSection): void;
  onImport(result: ImportResult, folder: string | null): Promise<void>;
  onImportCurl(command: string): Promise<void>;
  /** The load-test panel's collection, selection, variables and confirmation; none when its collection is gone. */
  loadTest: Omit<LoadTestDialogProps, 'onClose'> | null;
  /** The collection the mock dialog was opened for. */
  mockCollectionId: string | null;
  onDefaultExample(collectionId: string, requestId: string, exampleId: string): void;
  /** The open tab's request as it is sent, the variables in effect and its collection, for the code panel. */
  code: { request: HttpRequest; variables: Variables; collectionId?: string };
  /** The collection the docs panel opens on. */
  docsCollectionId: string | null;
  onEditIntro(collectionId: string): void;
  checkDocsLeaks(collectionId: string, scope: DocsScope): Promise<Collection | null>;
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
    case 'import':
      return <ImportDialog onImport={p.onImport} onClose={p.onClose} />;
    case 'curl':
      return <CurlImportDialog onImport={p.onImportCurl} onClose={p.onClose} />;
    case 'code':
      return <CodeDialog request={p.code.request} variables={p.code.variables} collectionId={p.code.collectionId} onClose={p.onClose} />;
    case 'docs':
      return (
        <DocsDialog
          collections={p.workspace.collections}
          initialCollectionId={p.docsCollectionId}
          environments={p.workspace.environments}
          activeEnvironmentId={p.workspace.activeEnvironmentId}
          onEditIntro={p.onEditIntro}
          checkLeaks={p.checkDocsLeaks}
          onClose={p.onClose}
        />
      );
    case 'env':
      return <EnvironmentsDialog environments={p.workspace.environments} onChange={p.onEnvironments} onClose={p.onClose} />;
    case 'folder': {
      const t = p.folderTarget;
      const collection = t && p.workspace.collections.find((c) => c.id === t.collectionId);
      if (!t || !collection) return null;
      return (
        <FolderSettingsDialog
          key={`${t.collectionId}/${t.folderId ?? ''}`}
          collection={collection}
          folderId={t.folderId}
          initialSection={t.section as FolderSection | undefined}
          onChange={p.onCollection}
          onClose={p.onClose}
          variables={p.folderVariables(collection)}
          options={p.workspace.options}
          contractPane={({ collection: c, onChange }) => p.contractSection(c, onChange)}
        />
      );
    }
    case 'drift':
      return p.driftDialog;
    case 'runner':
      return p.runnerDialog ?? null;
    case 'settings':
      return (
        <SettingsDialog
          section={p.settingsSection}
          onSection={p.onSettingsSection}
          options={p.workspace.options}
          onOptions={(options) => p.onOptions(() => options)}
          onClose={p.onClose}
          hosted={HOSTED_SECTIONS}
          stores={{ ...generalStores, crash: crashSettings }}
        />
      );
    case 'loadtest':
      return p.loadTest ? <LoadTestDialog key={p.loadTest.collection.id} {...p.loadTest} onClose={p.onClose} /> : null;
    case 'mock':
      return (
        <MockDialog
          collections={p.workspace.collections}
          collectionId={p.mockCollectionId}
          onDefaultExample={p.onDefaultExample}
          onClose={p.onClose}
        />
      );
    default:
      return null;
  }
}

// The settings sections that the network feature draws.
const HOSTED_SECTIONS = {
  proxy: (q: SectionProps) => <ProxySettingsSection {...q} />,
  certificates: (q: SectionProps) => <CertificatesSection {...q} />,
};
