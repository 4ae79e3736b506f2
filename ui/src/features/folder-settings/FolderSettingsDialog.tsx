// What a collection or a folder hands down to the requests inside it: auth, headers, its
// description and, for a collection, the OpenAPI contract. Edits apply as they are made.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { inheritedFor } from '../../model/inherit';
import { blankRow, isEnabled } from '../../model/model';
import type { Auth, Collection, Folder, KeyValue, SendOptions } from '../../model/types';
import { Modal } from '../../ui-kit';
import { KeyValueTable } from '../../ui-kit/KeyValueTable';
import { DescriptionEditor } from '../docs';
import { InheritedHeaders } from '../request-editor';
import { AuthEditor } from '../auth';

export type FolderSection = 'auth' | 'headers' | 'docs' | 'contract';

/** The Contract section the contract feature supplies for a collection. */
export type ContractPane = (p: { collection: Collection; onChange(contract: string): void }) => ComponentChildren;

export interface FolderSettingsDialogProps {
  collection: Collection;
  folderId: string | null;
  initialSection?: FolderSection;
  onChange(collection: Collection): void;
  onClose(): void;
  variables: Record<string, string>;
  options: SendOptions;
  contractPane?: ContractPane;
}

interface Target {
  auth: Auth;
  headers: KeyValue[];
  description: string;
}

function targetOf(c: Collection, folder: Folder | null): Target {
  if (folder) return { auth: folder.auth, headers: folder.headers ?? [], description: folder.description ?? '' };
  return { auth: c.auth ?? { type: 'none' }, headers: c.headers ?? [], description: c.description ?? '' };
}

const setsAuth = (a: Auth) => a.type !== 'none' && a.type !== 'inherit';
const headerCount = (rows: KeyValue[]) => rows.filter((r) => isEnabled(r) && r.key !== '').length;

/** The section tabs with their marks; the contract tab only for a collection. */
export function sectionTabs(c: Collection, t: Target, isFolder: boolean): { id: FolderSection; label: string }[] {
  const n = headerCount(t.headers);
  const tabs: { id: FolderSection; label: string }[] = [
    { id: 'auth', label: `Auth${setsAuth(t.auth) ? ' •' : ''}` },
    { id: 'headers', label: `Headers${n > 0 ? ` (${n})` : ''}` },
    { id: 'docs', label: `Docs${t.description.trim() !== '' ? ' •' : ''}` },
  ];
  if (!isFolder) tabs.push({ id: 'contract', label: `Contract${c.contract ? ' •' : ''}` });
  return tabs;
}

export function FolderSettingsDialog(p: FolderSettingsDialogProps) {
  const { collection: c, folderId } = p;
  const folder = folderId === null ? null : (c.folders ?? []).find((f) => f.id === folderId) ?? null;
  const [section, setSection] = useState<FolderSection>(p.initialSection ?? 'auth');
  if (folderId !== null && !folder) return null;
  const target = targetOf(c, folder);
  const inherited = folder ? inheritedFor(c, folder.parentId ?? null) : null;
  const tabs = sectionTabs(c, target, !!folder);
  const shown = tabs.some((t) => t.id === section) ? section : 'auth';

  const edit = (patch: Partial<Target>) => {
    if (folder) {
      p.onChange({ ...c, folders: (c.folders ?? []).map((f) => (f.id === folder.id ? { ...f, ...patch } : f)) });
    } else {
      p.onChange({ ...c, ...patch });
    }
  };

  return (
    <Modal closeOn={['escape', 'backdrop']}
      title={folder ? `Folder “${folder.name}”` : `Collection “${c.name}”`}
      wide
      class="folder-settings"
      onClose={p.onClose}
      footer={
        <button type="button" class="btn btn-primary" onClick={p.onClose}>
          Done
        </button>
      }
    >
      {shown !== 'contract' && (
        <p class="folder-intro muted">
          Requests inside {folder ? 'this folder' : 'this collection'} use this auth when theirs is set to <b>Inherit from parent</b>, and get
          these headers unless they set a header with the same name.
        </p>
      )}
      <div class="tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t.id} type="button" role="tab" class={t.id === shown ? 'active' : ''} onClick={() => setSection(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      <div class="section">
        {shown === 'auth' && (
          <AuthEditor
            auth={target.auth}
            onChange={(auth) => edit({ auth })}
            inherited={inherited}
            variables={p.variables}
            options={p.options}
            collectionId={c.id}
          />
        )}
        {shown === 'headers' && (
          <>
            <KeyValueTable rows={target.headers} onChange={(headers) => edit({ headers })} blank={blankRow} keyPlaceholder="Header" />
            {inherited && inherited.headers.length > 0 && <InheritedHeaders headers={inherited.headers} own={target.headers} />}
          </>
        )}
        {shown === 'docs' && (
          <DescriptionEditor value={target.description} onChange={(description) => edit({ description })} what={folder ? 'folder' : 'collection'} />
        )}
        {shown === 'contract' &&
          p.contractPane?.({
            collection: c,
            onChange: (text) => {
              const { contract: _old, ...rest } = c;
              p.onChange(text === '' ? rest : { ...c, contract: text });
            },
          })}
      </div>
    </Modal>
  );
}
