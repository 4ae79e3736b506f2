// The API docs dialog: options on the left, the rendered page in a sandboxed frame on the right,
// saved as one HTML file after the leak check.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FileText, Monitor, Moon, Sun } from 'lucide-preact';
import { api, chooseSavePath, errorText, revealPath } from '../../ipc';
import type { DocsOptions } from '../../ipc/commands';
import type { SendOptions } from '../../model/types';
import type { Collection, Environment } from '../../model/types';
import { Modal, Switch } from '../../ui-kit';
import { docsFileName } from './docsFileName';
import './docs.css';

export interface DocsScope {
  kind: 'docs';
  hideSecrets: boolean;
  includeExamples: boolean;
}

export interface DocsDialogProps {
  collections: Collection[];
  initialCollectionId: string | null;
  environments: Environment[];
  activeEnvironmentId: string | null;
  onEditIntro(collectionId: string): void;
  /** The collection to save the page of (secrets may have been moved out), or null to stop. */
  checkLeaks(collectionId: string, scope: DocsScope): Promise<Collection | null>;
  /** The send settings the page's samples are made under (files rule, redirects, time limit). */
  sendOptions?: SendOptions;
  onClose(): void;
}

const PREVIEW_DELAY_MS = 120;
export const NOT_SAVED_LEAKS = 'Not saved: the leak check was cancelled.';
type Theme = '' | 'light' | 'dark';
const THEMES: { id: Theme; label: string; icon: typeof Sun }[] = [
  { id: '', label: 'Auto', icon: Monitor },
  { id: 'light', label: 'Light', icon: Sun },
  { id: 'dark', label: 'Dark', icon: Moon },
];

function today(): string {
  return new Date().toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function DocsDialog(p: DocsDialogProps) {
  const [collectionId, setCollectionId] = useState(
    p.collections.find((c) => c.id === p.initialCollectionId)?.id ?? p.collections[0]?.id ?? '',
  );
  const [envId, setEnvId] = useState(p.activeEnvironmentId ?? '');
  const [hideSecrets, setHideSecrets] = useState(true);
  const [includeExamples, setIncludeExamples] = useState(true);
  const [theme, setTheme] = useState<Theme>('');
  const [page, setPage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  /** Why the last Save wrote nothing, when it stopped without an error. */
  const [stopped, setStopped] = useState<string | null>(null);
  const latest = useRef(0);

  const collection = p.collections.find((c) => c.id === collectionId) ?? null;
  const environment = p.environments.find((e) => e.id === envId) ?? null;
  const options = (): DocsOptions => ({ hideSecrets, includeExamples, variables: environment?.variables ?? [], theme, generatedAt: today() });
  const render = (c: Collection) => api.docsHtml(c, options(), p.sendOptions);

  useEffect(() => {
    if (!collection) return;
    const ticket = ++latest.current;
    const timer = setTimeout(() => {
      render(collection).then(
        (html) => {
          if (ticket !== latest.current) return;
          setPage(html);
          setError(null);
        },
        (e) => {
          if (ticket === latest.current) setError(errorText(e));
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [collection, environment, hideSecrets, includeExamples, theme, p.sendOptions]);

  const save = async (show: boolean) => {
    if (!collection || page === null) return;
    setStopped(null);
    try {
      const checked = await p.checkLeaks(collection.id, { kind: 'docs', hideSecrets, includeExamples });
      if (!checked) {
        setStopped(NOT_SAVED_LEAKS);
        return;
      }
      const text = checked === collection ? page : await render(checked);
      const path = await chooseSavePath('Save API docs', docsFileName(collection.name), [{ name: 'HTML', extensions: ['html'] }]);
      if (!path) return;
      // A page for sharing: written as the user's other documents are, not private to them.
      await api.writeTextFile(path, text, { shared: true });
      setSaved(path);
      setError(null);
      if (show) await revealPath(path);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const requests = collection?.requests ?? [];
  const examples = requests.reduce((n, r) => n + (r.examples?.length ?? 0), 0);
  const described = requests.filter((r) => (r.description ?? '').trim() !== '').length;
  const footer = (
    <>
      <span class="docs-status">
        {error ? (
          <span class="docs-error">{error}</span>
        ) : stopped ? (
          <span class="docs-stopped" role="status">
            {stopped}
          </span>
        ) : saved ? (
          <span>
            ✓ Saved <code>{saved}</code>
          </span>
        ) : (
          <span class="muted">One self-contained HTML file: share it, commit it, or host it anywhere.</span>
        )}
      </span>
      <button type="button" class="btn" disabled={page === null} onClick={() => void save(true)}>
        Save &amp; show
      </button>
      <button type="button" class="btn btn-primary" disabled={page === null} onClick={() => void save(false)}>
        Save HTML…
      </button>
    </>
  );

  return (
    <Modal closeOn={['escape', 'backdrop']} title="API docs" wide class="docs-dialog" onClose={p.onClose} footer={footer}>
      <div class="docs-layout">
        <div class="docs-options">
          <label>
            Collection
            <select value={collectionId} onChange={(e) => setCollectionId(e.currentTarget.value)}>
              {p.collections.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          </label>
          <label>
            Variables from
            <select value={envId} onChange={(e) => setEnvId(e.currentTarget.value)}>
              <option value="">Collection only</option>
              {p.environments.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
          </label>
          <div class="docs-toggle">
            <span class="docs-switch">
              Hide secrets <Switch label="Hide secrets" checked={hideSecrets} onChange={setHideSecrets} />
            </span>
            <p class="muted small">
              Tokens, passwords and keys become ••••. <code>{'{{variables}}'}</code> stay.
            </p>
          </div>
          <div class="docs-toggle">
            <span class="docs-switch">
              Include examples <Switch label="Include examples" checked={includeExamples} onChange={setIncludeExamples} />
            </span>
            <p class="muted small">Saved responses with status, headers and body.</p>
          </div>
          <div class="docs-theme">
            Theme
            <div class="segmented">
              {THEMES.map(({ id, label, icon: Icon }) => (
                <button key={label} type="button" class={theme === id ? 'active' : ''} onClick={() => setTheme(id)}>
                  <Icon size={13} /> {label}
                </button>
              ))}
            </div>
          </div>
          <div class="docs-counts">
            <span>
              <b>{requests.length}</b> endpoints
            </span>
            <span>
              <b>{examples}</b> examples
            </span>
            <span>
              <b>{described}</b> described
            </span>
          </div>
          {collection && (
            <button type="button" class="btn btn-sm" onClick={() => p.onEditIntro(collection.id)}>
              <FileText size={13} /> {(collection.description ?? '').trim() !== '' ? 'Edit introduction' : 'Write an introduction'}
            </button>
          )}
          <p class="muted small">
            Describe requests in their <b>Docs</b> tab and save responses in <b>Examples</b>; both show up here.
          </p>
        </div>
        <div class="docs-preview">
          {page === null ? (
            <div class="docs-building">
              <span class="spinner" /> Building docs…
            </div>
          ) : (
            <iframe title="Docs preview" sandbox="allow-scripts" srcDoc={page} />
          )}
        </div>
      </div>
    </Modal>
  );
}
