import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Collection, Folder } from '../../model/types';
import { FolderSettingsDialog, type FolderSection } from './FolderSettingsDialog';

afterEach(() => cleanup());

const folder = (id: string, parentId: string | null, headers: Folder['headers'] = []): Folder => ({ id, name: id, parentId, auth: { type: 'inherit' }, headers });
const shop: Collection = {
  id: 'c',
  name: 'Shop',
  requests: [],
  auth: { type: 'none' },
  headers: [{ key: 'X-Env', value: 'collection' }, { key: 'X-Top', value: 't' }],
  folders: [folder('A', null, [{ key: 'x-env', value: 'folder A' }]), folder('B', 'A', [{ key: 'X-TOP', value: 'mine', enabled: false }])],
};

// A stand-in for the contract feature's section: a field that reports its text.
const contractPane = ({ collection, onChange }: { collection: Collection; onChange(text: string): void }) => (
  <input class="contract-stub" value={collection.contract ?? ''} onChange={(e) => onChange(e.currentTarget.value.trim())} />
);

function open(folderId: string | null, initialSection?: FolderSection, collection: Collection = shop) {
  const changes: Collection[] = [];
  const view = render(
    <FolderSettingsDialog
      collection={collection}
      folderId={folderId}
      initialSection={initialSection}
      onChange={(c) => changes.push(c)}
      onClose={() => {}}
      variables={{}}
      options={{}}
      contractPane={contractPane}
    />,
  );
  const tabs = () => [...view.container.querySelectorAll('[role="tab"]')].map((t) => t.textContent);
  return { ...view, changes, tabs };
}

describe('FolderSettingsDialog', () => {
  it('a collection offers no "Inherit from parent"; a top-level folder does and says none is sent', () => {
    const c = open(null);
    expect([...c.container.querySelectorAll('option')].map((o) => o.textContent)).not.toContain('Inherit from parent');
    expect(c.tabs()).toEqual(['Auth', 'Headers (2)', 'Docs', 'Contract']);
    cleanup();
    const f = open('A');
    expect([...f.container.querySelectorAll('option')].map((o) => o.textContent)).toContain('Inherit from parent');
    expect(f.container.textContent).toContain('No folder or collection above sets auth, so none is sent.');
    expect(f.tabs()).toEqual(['Auth', 'Headers (1)', 'Docs']);
  });

  it('a folder two levels down sees the nearer folder hide the collection header; its disabled row strikes nothing', () => {
    const f = open('B', 'headers');
    const rows = [...f.container.querySelectorAll('.inherited-row')].map((r) => [r.querySelector('.inherited-key')!.textContent, r.querySelector('.inherited-value')!.textContent, r.classList.contains('overridden')]);
    expect(rows).toEqual([['X-Top', 't', false], ['x-env', 'folder A', false]]);
  });

  it('opened at the contract shows the hosted section without the intro line; an empty text unlinks', () => {
    const c = open(null, 'contract', { ...shop, contract: 'old.yaml' });
    expect(c.container.querySelector('.folder-intro')).toBeNull();
    const field = c.container.querySelector<HTMLInputElement>('.contract-stub')!;
    field.value = 'openapi.yaml';
    fireEvent.change(field);
    expect(c.changes[0].contract).toBe('openapi.yaml');
    field.value = '';
    fireEvent.change(field);
    expect('contract' in c.changes[1]).toBe(false);
  });

  it('a folder edit replaces only that folder', () => {
    const f = open('A', 'docs');
    const text = f.container.querySelector<HTMLTextAreaElement>('textarea')!;
    text.value = 'About A';
    fireEvent.input(text);
    const next = f.changes[0];
    expect(next.folders!.map((x) => x.description ?? null)).toEqual(['About A', null]);
    expect(next.headers).toBe(shop.headers);
  });

  it('shows nothing for a folder that no longer exists', () => {
    expect(open('gone').container.innerHTML).toBe('');
  });
});
