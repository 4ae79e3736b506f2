// The import dialog: a file, a Bruno folder, a drop or pasted text becomes a preview computed by
// the core without side effects; Import hands the preview and the chosen folder to the root.
import { AlertTriangle } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, chooseFile, chooseFolder, dragDropEvents, errorText, isAbort } from '../../ipc';
import type { ImportResult } from '../../ipc/commands';
import { MethodBadge, Modal } from '../../ui-kit';
import { useJob } from '../../ui-kit/hooks';
import './import.css';
import { counted, fileFilters, previewNotes, readyCount, sourceChoice, SOURCES, summaryTail, type ImportSourceChoice } from './preview';

export interface ImportDialogProps {
  onImport(result: ImportResult, folder: string | null): Promise<void>;
  onClose(): void;
  /** The names of the workspace's collections: an import of the same name adds a second one. */
  collectionNames?: readonly string[];
}

const PLACEHOLDER = [
  '{ "info": { "name": "My API", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/…" }, "item": [ … ] }',
  'type: collection.insomnia.rest/5.0',
  'meta {\n  name: Get user\n  type: http\n}',
  'GET https://api.example.com/users/1',
].join('\n\n');

const FOLDER_TITLE = 'Folder to keep this collection in';
const ROW_HEIGHT = 26;
const LIST_HEIGHT = 240;
const OVERSCAN = 10;

export function ImportDialog({ onImport, onClose, collectionNames = [] }: ImportDialogProps) {
  const [text, setText] = useState('');
  const [picked, setPicked] = useState<ImportSourceChoice | undefined>(undefined);
  const [preview, setPreview] = useState<ImportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dragging, setDragging] = useState(false);
  // A desktop drag is heard natively; the page's own drop event of the same drag is left to it.
  const nativeDrag = useRef(false);

  // A new source replaces the preview on its way, and closing the dialog stops it: the core
  // stops the import too.
  const job = useJob();
  const getPreview = async (run: (signal: AbortSignal) => Promise<ImportResult>) => {
    setError(null);
    try {
      const result = await run(job.start());
      setPreview(result);
      const source = sourceChoice(result.source);
      if (source) setPicked(source);
    } catch (e) {
      if (isAbort(e)) return;
      setPreview(null);
      setError(errorText(e));
    }
  };
  const fromPath = (path: string) => getPreview((signal) => api.importFile(path, signal));
  const latest = useRef(fromPath);
  latest.current = fromPath;

  useEffect(
    () =>
      dragDropEvents((e) => {
        if (e.kind === 'enter' || e.kind === 'over') {
          nativeDrag.current = true;
          setDragging(true);
          return;
        }
        nativeDrag.current = false;
        setDragging(false);
        if (e.kind !== 'drop') return;
        const first = e.paths?.[0];
        if (first) void latest.current(first);
        else setError('The dropped item is not a file or folder.');
      }),
    [],
  );

  const chooseOne = async () => {
    const path = await chooseFile(picked ? `${picked.label} file to import` : 'File to import', { filters: fileFilters(picked) }).catch(() => null);
    if (path) await fromPath(path);
  };
  const chooseBruno = async () => {
    const path = await chooseFolder('Bruno collection folder (with bruno.json)').catch(() => null);
    if (path) await fromPath(path);
  };
  const chooseTarget = async () => {
    const path = await chooseFolder(FOLDER_TITLE).catch(() => null);
    if (path) setFolder(path);
  };
  const onPageDrop = async (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    if (nativeDrag.current) return;
    const file = e.dataTransfer?.files?.[0];
    if (!file) {
      setError('The dropped item is not a file or folder.');
      return;
    }
    const content = await file.text();
    await getPreview((signal) => api.importText(content, file.name, signal));
  };
  const run = async () => {
    if (!preview || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onImport(preview, folder);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const folderAllowed = !picked || picked.folder;
  const footer = (
    <>
      <span class={error ? 'import-error' : 'import-formats'} role={error ? 'alert' : undefined}>
        {error ?? 'Postman · Insomnia · Bruno · Hoppscotch · OpenAPI / Swagger · .http · cURL'}
      </span>
      <span class="spacer" />
      {preview && (
        <button type="button" class="btn" onClick={() => setPreview(null)}>
          Back
        </button>
      )}
      <button type="button" class="btn btn-primary" disabled={!preview || busy} onClick={() => void run()}>
        Import {counted(preview?.collection.requests.length ?? 0, 'request')}
      </button>
    </>
  );

  return (
    <Modal closeOn={['escape', 'backdrop']} title="Import" wide onClose={onClose} class="import-dialog" footer={footer}>
      <div class="import-sources" role="radiogroup" aria-label="Import from">
        {SOURCES.map((s) => (
          <button
            type="button"
            key={s.id}
            role="radio"
            aria-checked={picked?.id === s.id}
            class={`import-source${picked?.id === s.id ? ' on' : ''}`}
            disabled={preview !== null}
            onClick={() => setPicked(picked?.id === s.id ? undefined : s)}
          >
            <span class="import-source-label">{s.label}</span>
            <span class="import-source-hint">{s.hint}</span>
          </button>
        ))}
      </div>
      {preview ? (
        <Preview
          result={preview}
          folder={folder}
          taken={collectionNames.includes(preview.collection.name.trim())}
          onName={(name) => setPreview({ ...preview, collection: { ...preview.collection, name } })}
        >
          <div class="import-folder">
            {folder ? (
              <>
                <span>
                  Save as files in <code>{folder}</code>
                </span>
                <button type="button" class="btn btn-sm" onClick={() => setFolder(null)}>
                  Keep in app
                </button>
                <button type="button" class="btn btn-sm" onClick={() => void chooseTarget()}>
                  Change…
                </button>
              </>
            ) : (
              <>
                <span>Keep it in the app, or save it as files you can commit to git.</span>
                <button type="button" class="btn btn-sm" onClick={() => void chooseTarget()}>
                  Choose folder…
                </button>
              </>
            )}
          </div>
        </Preview>
      ) : (
        <>
          <div
            class={`import-drop${dragging ? ' dragging' : ''}`}
            onDragOver={(e) => {
              e.preventDefault();
              setDragging(true);
            }}
            onDragLeave={() => !nativeDrag.current && setDragging(false)}
            onDrop={(e) => void onPageDrop(e)}
          >
            <span>
              Drop a file{folderAllowed ? ' or a Bruno collection folder' : ''} here, or
            </span>
            <button type="button" class="btn btn-sm" onClick={() => void chooseOne()}>
              Choose file…
            </button>
            {folderAllowed && (
              <button type="button" class="btn btn-sm" onClick={() => void chooseBruno()}>
                Bruno folder…
              </button>
            )}
          </div>
          <div class="import-or">or paste the file contents</div>
          <textarea
            class="input mono import-paste"
            aria-label="File contents"
            spellcheck={false}
            placeholder={PLACEHOLDER}
            value={text}
            onInput={(e) => {
              setText(e.currentTarget.value);
              setError(null);
            }}
          />
          <div class="import-paste-actions">
            <button
              type="button"
              class="btn"
              disabled={text.trim() === ''}
              onClick={() => void getPreview((signal) => api.importText(text, null, signal))}
            >
              Preview
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}

function Preview({
  result,
  folder,
  taken,
  onName,
  children,
}: {
  result: ImportResult;
  folder: string | null;
  /** A collection of the workspace has the name already. */
  taken: boolean;
  onName(name: string): void;
  children: preact.ComponentChildren;
}) {
  const requests = result.collection.requests;
  // Only the rows near the list's viewport are drawn, so thousands of requests cost one screenful.
  const [top, setTop] = useState(0);
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(requests.length, Math.ceil((top + LIST_HEIGHT) / ROW_HEIGHT) + OVERSCAN);
  const envs = result.environments;
  const notes = previewNotes(result);
  return (
    <div class="import-preview">
      <p class={`import-summary${result.notes.length > 0 ? ' partial' : ''}`}>
        <strong>{readyCount(result)}</strong>
        {summaryTail(result)}
      </p>
      <label class="field">
        <span>Collection</span>
        <input class="input" value={result.collection.name} onInput={(e) => onName(e.currentTarget.value)} />
      </label>
      {taken && (
        <p class="import-taken" role="status">
          A collection named “{result.collection.name.trim()}” is already in the workspace: this import adds a second one beside it. Rename it here to tell them apart.
        </p>
      )}
      <ul
        class="import-requests"
        style={{ maxHeight: `${LIST_HEIGHT}px` }}
        onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      >
        {first > 0 && <li aria-hidden="true" style={{ height: `${first * ROW_HEIGHT}px` }} />}
        {requests.slice(first, last).map((r, i) => (
          <li key={r.id || first + i} class="import-request" style={{ height: `${ROW_HEIGHT}px` }}>
            <MethodBadge method={r.method} />
            <span class="import-request-name">{r.name || r.url}</span>
            <span class="import-request-url">{r.url}</span>
          </li>
        ))}
        {last < requests.length && <li aria-hidden="true" style={{ height: `${(requests.length - last) * ROW_HEIGHT}px` }} />}
      </ul>
      {notes.lost.length > 0 && (
        <table class="import-notes">
          <thead>
            <tr>
              <th>Not carried over</th>
              {/* The heading says where the reasons are kept only when they were written there. */}
              <th>{notes.inDescriptions ? "Why (kept as a note in the request's description)" : 'Why'}</th>
            </tr>
          </thead>
          <tbody>
            {notes.lost.map((n, i) => (
              <tr key={i}>
                <td>{n.item}</td>
                <td>
                  {!n.imported && <span class="tag">Skipped</span>}
                  {n.reason}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {notes.files.length > 0 && (
        <div class="import-files">
          <p>Carried over, sending local files:</p>
          <ul>
            {notes.files.map((n, i) => (
              <li key={i}>
                {n.item}: {n.reason}
              </li>
            ))}
          </ul>
        </div>
      )}
      {envs.length > 0 && (
        <p class="import-envs">
          {folder ? (envs.length === 1 ? 'The variables of ' : 'The variables of the environments ') : envs.length === 1 ? 'Environment ' : 'Environments '}
          {envs.map((e, i) => (
            <span key={e.id || i}>
              {i > 0 && ', '}
              <strong>{e.name}</strong> ({counted(e.variables?.length ?? 0, 'variable')})
            </span>
          ))}{' '}
          {folder
            ? 'become the collection\'s variables, saved in its folder: .env.example goes into git with secrets left empty, .env stays on this machine.'
            : `will be added${envs.length === 1 ? ' and made active' : '; the first is made active'}, so the imported requests use its variables.`}
        </p>
      )}
      {result.warnings.map((w, i) => (
        <p key={i} class="import-warning">
          <AlertTriangle size={14} /> {w}
        </p>
      ))}
      {children}
    </div>
  );
}
