// The open panel, at most one, each in its Modal, built from the root store's `panel`
// {id, target}. A panel is one entry of PANELS: what it shows for its target and what it does
// with the answers. A panel of a feature that has not landed yet shows nothing; one whose
// collection no longer exists renders nothing while it stays open.
import type { ComponentChildren } from 'preact';
import { AgentsSettings } from '../features/agents';
import { AiRequestDialog, generatedRequest } from '../features/ai';
import { CodeDialog } from '../features/codegen';
import { ContractSettings, DriftDialog } from '../features/contract';
import { CookiesDialog } from '../features/cookies';
import { DocsDialog } from '../features/docs';
import { EnvironmentsDialog } from '../features/environments';
import { moveEnvironmentVariable } from '../features/leak-guard';
import { FolderSettingsDialog, type FolderSection } from '../features/folder-settings';
import { CurlImportDialog, ImportDialog } from '../features/import';
import { LoadTestDialog } from '../features/load-test';
import { MockDialog } from '../features/mock';
import { CertificatesSection, ProxySettingsSection, type SectionProps } from '../features/network';
import { RunnerDialog } from '../features/runner';
import { SaveDialog } from '../features/save';
import { crashSettings } from '../features/crash';
import { generalStores } from '../features/feedback';
import { SettingsDialog } from '../features/settings';
import { displayName } from '../model/model';
import { patchTab } from '../model/tab';
import { api } from '../ipc';
import type { SendOptions } from '../model/types';
import { saveStoredTabs, savedUntilAnswered } from '../state/activeTab';
import * as flows from '../state/collectionFlows';
import { activeEnvironment, hostOf, inCollection } from '../state/derived';
import { requestLog } from '../state/requestLog';
import * as rootFlows from '../state/rootFlows';
import type { PanelId, PanelTargets } from '../state/rootState';
import { saveAs, type SaveTarget } from '../state/save';
import type { Root } from './root';
import * as ops from '../state/tabs';

type PanelView<K extends PanelId> = (target: PanelTargets[K], root: Root) => ComponentChildren;

const collectionOf = (r: Root, id: string | null | undefined) => r.workspace.collections.find((c) => c.id === id);
const setOptions = (r: Root, change: (o: SendOptions) => SendOptions) => r.actions.updateWorkspace((w) => ({ ...w, options: change(w.options) }));
const reviewDrift = (r: Root, collectionId: string) => r.actions.openPanel('drift', { collectionId });

// The settings sections that other features draw.
const HOSTED_SECTIONS = {
  proxy: (q: SectionProps) => <ProxySettingsSection {...q} />,
  certificates: (q: SectionProps) => <CertificatesSection {...q} />,
  agents: () => <AgentsSettings />,
};

export const PANELS: { [K in PanelId]: PanelView<K> } = {
  settings: (_, r) => (
    <SettingsDialog
      section={r.state.settingsSection}
      onSection={r.actions.setSettingsSection}
      options={r.workspace.options}
      onOptions={(options) => setOptions(r, () => options)}
      onClose={r.actions.closePanel}
      hosted={HOSTED_SECTIONS}
      stores={{ ...generalStores, crash: crashSettings }}
    />
  ),
  // The code panel writes the request as it is sent, with the variables in effect.
  code: (_, r) => (
    <CodeDialog
      request={r.context?.effective ?? r.tab.request}
      variables={r.context?.variables ?? {}}
      {...inCollection(r.workspace, r.tab)}
      options={r.workspace.options}
      onClose={r.actions.closePanel}
    />
  ),
  curl: (_, r) => <CurlImportDialog onImport={r.importCurl} onClose={r.actions.closePanel} />,
  env: (_, r) => (
    <EnvironmentsDialog
      environments={r.workspace.environments}
      onChange={(environments) => rootFlows.setEnvironments(r.store, environments)}
      onClose={r.actions.closePanel}
      onMoveToSecret={(id, finding) =>
        r.store.actions.updateBoth(({ workspace, tabs }) => {
          const next = moveEnvironmentVariable({ environments: workspace.environments, collections: workspace.collections, tabs: tabs.tabs }, id, finding);
          return { workspace: { ...workspace, environments: next.environments, collections: next.collections }, tabs: { ...tabs, tabs: next.tabs } };
        })
      }
    />
  ),
  save: (_, r) => (
    <SaveDialog
      collections={r.workspace.collections}
      defaultName={r.tab.request.name !== '' ? r.tab.request.name : displayName(r.tab.request)}
      onSave={(name: string, target: SaveTarget, folderId: string | null) => {
        const now = r.store.peek();
        const current = r.store.activeTab();
        if (!now.workspace || !current) return;
        const out = saveAs(now.workspace, current, name, target, folderId);
        r.actions.updateWorkspace(() => out.workspace);
        r.actions.updateTab(current.id, out.patch);
        savedUntilAnswered(r.store, current.id, r.saveSoon);
        r.actions.closePanel();
      }}
      onClose={r.actions.closePanel}
    />
  ),
  cookies: (_, r) => (
    <CookiesDialog
      enabled={r.workspace.options.cookies !== false}
      onEnabled={(cookies) => setOptions(r, (o) => ({ ...o, cookies }))}
      initialDomain={hostOf(r.tab.request.url, r.context?.variables ?? {})}
      onClose={r.actions.closePanel}
    />
  ),
  import: (_, r) => (
    <ImportDialog
      collectionNames={r.workspace.collections.map((c) => c.name)}
      onImport={(result, folder) => flows.takeImport(r.store, result, folder)}
      onClose={r.actions.closePanel}
    />
  ),
  ai: (_, r) => (
    <AiRequestDialog
      current={r.tab.request}
      variableNames={Object.keys(r.context?.variables ?? {})}
      calls={api}
      onGenerated={(answer) =>
        r.actions.updateTabs((s) => {
          const next = ops.openNew(s, generatedRequest(answer));
          return { ...next, tabs: patchTab(next.tabs, next.activeId, { dirty: true }) };
        })
      }
      onClose={r.actions.closePanel}
    />
  ),
  folder: (t, r) => {
    const collection = collectionOf(r, t.collectionId);
    if (!collection) return null;
    return (
      <FolderSettingsDialog
        key={`${t.collectionId}/${t.folderId ?? ''}`}
        collection={collection}
        folderId={t.folderId}
        initialSection={t.section as FolderSection | undefined}
        onChange={(c) => rootFlows.replaceCollection(r.store, c)}
        onClose={r.actions.closePanel}
        variables={r.variablesFor(collection)}
        options={r.workspace.options}
        contractPane={({ collection: c, onChange }) => (
          <ContractSettings
            contract={c.contract ?? ''}
            folder={c.path}
            state={r.contracts.states[c.id] ?? null}
            onChange={onChange}
            onRefresh={() => r.contracts.refresh(c.id)}
            onReviewDrift={() => reviewDrift(r, c.id)}
            onAddRequests={(endpoints) => rootFlows.addRequestsFromSpec(r.store, c.id, endpoints)}
          />
        )}
      />
    );
  },
  drift: (t, r) => {
    const collection = collectionOf(r, t.collectionId);
    const status = collection?.contract ? (r.contracts.states[collection.id]?.status ?? null) : null;
    if (!collection || !status) return null;
    return (
      <DriftDialog
        collectionName={collection.name}
        status={status}
        onClose={r.actions.closePanel}
        onAccept={async () => {
          await rootFlows.acceptContract(r.store, collection);
          r.contracts.refresh(collection.id);
          r.actions.closePanel();
        }}
        onAddRequests={(endpoints) => rootFlows.addRequestsFromSpec(r.store, collection.id, endpoints)}
        onOpenRequest={(requestId) => {
          const found = collection.requests.find((x) => x.id === requestId);
          if (found) r.actions.updateTabs((s) => ops.openStored(s, found, { collectionId: collection.id, requestId }));
          r.actions.closePanel();
        }}
      />
    );
  },
  runner: (t, r) => {
    const collection = collectionOf(r, t.collectionId);
    if (!collection) return null;
    const env = activeEnvironment(r.workspace);
    // The run sends what the collection holds: tabs with unsaved edits of its requests are named.
    const dirty = r.state.tabs.filter((t) => t.dirty && t.source?.collectionId === collection.id);
    return (
      <RunnerDialog
        key={collection.id}
        collection={collection}
        unsaved={dirty.map((t) => t.source!.requestId)}
        onSaveTabs={(ids) => saveStoredTabs(r.store, dirty.filter((t) => ids.includes(t.source!.requestId)).map((t) => t.id), r.saveSoon)}
        variables={r.variablesFor(collection)}
        environmentName={env?.name ?? null}
        options={r.workspace.options}
        contractLabel={r.contracts.states[collection.id]?.status?.spec ?? null}
        confirm={(text) => r.confirmer.ask(env, text)}
        onVariables={r.flow.applyExtracted}
        log={(entry) => void requestLog.append(entry)}
        onClose={r.actions.closePanel}
      />
    );
  },
  loadtest: (t, r) => {
    const collection = collectionOf(r, t.collectionId);
    if (!collection) return null;
    const env = activeEnvironment(r.workspace);
    return (
      <LoadTestDialog
        key={collection.id}
        collection={collection}
        initialSelected={t.requestId ? [t.requestId] : undefined}
        variables={r.variablesFor(collection)}
        environmentName={env?.name ?? null}
        options={r.workspace.options}
        // Asked on every start, also when the environment was confirmed before.
        confirmRun={(text: string) => r.confirmer.ask(env, text, true)}
        onClose={r.actions.closePanel}
      />
    );
  },
  mock: (t, r) => (
    <MockDialog
      collections={r.workspace.collections}
      collectionId={t.collectionId}
      onDefaultExample={(collectionId, requestId, exampleId) => rootFlows.chooseDefaultExample(r.store, collectionId, requestId, exampleId)}
      onClose={r.actions.closePanel}
    />
  ),
  docs: (t, r) => (
    <DocsDialog
      collections={r.workspace.collections}
      initialCollectionId={t.collectionId}
      environments={r.workspace.environments}
      activeEnvironmentId={r.workspace.activeEnvironmentId}
      sendOptions={r.workspace.options}
      onEditIntro={(collectionId) => r.actions.openFolderSettings({ collectionId, folderId: null, section: 'docs' })}
      checkLeaks={(collectionId, scope) =>
        r.guard.guardCollection(collectionId, scope, {
          title: 'Before you share the docs', when: 'in the HTML docs', continueLabel: 'Save anyway', fixLabel: 'Move to secrets and save',
        })
      }
      onClose={r.actions.closePanel}
    />
  ),
};

function render<K extends PanelId>(open: { id: K; target: PanelTargets[K] }, root: Root): ComponentChildren {
  const view: PanelView<K> = PANELS[open.id];
  return view(open.target, root);
}

export function PanelHost({ root }: { root: Root }) {
  const open = root.state.openPanel;
  return open ? <>{render(open, root)}</> : null;
}
