// The runner panel: picks requests of one collection, an optional data file, iterations, a
// delay, bail and the contract check; runs them, shows each result as it arrives per
// iteration and exports the finished run. Closing it stops a run in the core.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { Channel, api, call, chooseFile, chooseSavePath, errorText, isAbort, writeClipboard } from '../../ipc';
import { effectiveRequest, folderAncestors } from '../../model/inherit';
import { displayName } from '../../model/model';
import { collectionOrigin, treeOrder } from '../../model/tree';
import type { Collection, HttpRequest, SendOptions } from '../../model/types';
import type { NewLogEntry } from '../../state/requestLog';
import { MethodBadge, Modal, NumberField } from '../../ui-kit';
import { useRowWindow } from '../../ui-kit/code';
import { useJob } from '../../ui-kit/hooks';
import {
  confirmCount, contractLines, cut, exportName, fileName, footerText, iterationRow, iterationState, mergedExtracted,
  plannedIterations, plural, resultKey, resultSummary, rowState, runCommand, startedIterations, unsavedText, wholeNumber,
  type RequestResult, type RunState,
} from './model';
import { IDLE_RUN, initialSetup, runStep, setupStep, type SetupPatch } from './runState';
import './runner.css';

export interface RunnerDialogProps {
  collection: Collection;
  /** The collection's enabled variables, then the active environment's, then the runtime values. */
  variables: Record<string, string>;
  environmentName: string | null;
  options: SendOptions;
  /** The label of the contract state's status, when the contract panel has one. */
  contractLabel: string | null;
  /** Ids of the collection's requests whose open tab holds unsaved edits. */
  unsaved?: readonly string[];
  /** Saves the open tabs of these requests into the collection. */
  onSaveTabs?(requestIds: string[]): void;
  /** The protected-environment question; absent: never asked. */
  confirm?: (text: string) => Promise<boolean>;
  /** Where the values extracted during a run go when it ends. */
  onVariables(values: Record<string, string>): void;
  /** The request log of the page. */
  log(entry: NewLogEntry): void;
  onClose(): void;
}

const PREVIEW_ROWS = 50;
/** Up to this many requests list whole; a longer collection renders the rows near the view. */
export const WHOLE_LIST_ROWS = 300;

export function RunnerDialog(p: RunnerDialogProps) {
  const { collection } = p;
  const ordered = treeOrder(collection);
  const [setup, change] = useReducer(setupStep, ordered, (requests) => initialSetup(requests.map((r) => r.id)));
  const { selected, bail, checkContract, delay, iterations, data, open } = setup;
  const set = (patch: SetupPatch) => change({ type: 'set', patch });
  const [shown, step] = useReducer(runStep, IDLE_RUN);
  const { running, results, report, error, viewed, latest } = shown;
  const setError = (e: string | null) => step({ type: 'error', error: e });
  const follow = useRef(true);
  const alive = useRef(true);
  const list = useRef<HTMLUListElement | null>(null);
  const win = useRowWindow(ordered.length, list, '.runner-result', WHOLE_LIST_ROWS);
  useEffect(() => () => void (alive.current = false), []);

  const rows = data?.rows ?? [];
  const planned = plannedIterations(iterations, rows.length);
  const started = startedIterations(report, running, latest);
  const hasContract = !!collection.contract;
  const chosen = ordered.filter((r) => selected.has(r.id));
  const unsaved = chosen.filter((r) => p.unsaved?.includes(r.id));
  const unsavedNote = running ? null : unsavedText(unsaved.map(displayName));

  // Another file, or closing the dialog, stops the read on its way in the core.
  const dataJob = useJob();
  const pickData = async () => {
    const path = await chooseFile('Data file', { filters: [{ name: 'Data file', extensions: ['csv', 'json', 'tsv', 'txt'] }] });
    if (!path) return;
    try {
      const file = await api.readDataFile(path, dataJob.start());
      if (file.rows.length === 0) throw new Error(`${fileName(path)} has no data rows`);
      set({ data: { path, columns: file.columns, rows: file.rows } });
      setError(null);
    } catch (e) {
      if (!isAbort(e)) setError(errorText(e));
    }
  };

  // Closing the dialog stops the run: no request goes out for a report nobody reads.
  const runJob = useJob();
  const run = async () => {
    if (p.confirm && !(await p.confirm(confirmCount(chosen.length, planned, collection.name)))) return;
    step({ type: 'start' });
    follow.current = true;
    const onResult = new Channel<RequestResult>((r) => {
      p.log({ source: 'runner', name: r.name, method: r.method, url: r.url, status: r.status, timeMs: r.timeMs, sizeBytes: null, error: r.error, timeline: null });
      if (!alive.current) return;
      step({ type: 'result', result: r, follow: follow.current });
    });
    const withContract = hasContract && checkContract;
    try {
      const answer = await call('run_collection', {
        // A stored request may come without a header list (a hand-written workspace).
        requests: chosen.map((r) => effectiveRequest(collection, { ...r, headers: r.headers ?? [] })),
        variables: p.variables,
        options: { send: p.options, bail, delayMs: delay, keepResponses: false },
        data: data ? data.rows : null,
        iterations: iterations > 0 ? iterations : null,
        onResult,
        contract: withContract ? collection.contract! : null,
        // Always: the collection's tokens and its folder (file parts, .proto files) serve every request.
        ...collectionOrigin(collection),
      }, { signal: runJob.start() });
      const values = mergedExtracted(answer.results);
      if (Object.keys(values).length > 0) p.onVariables(values);
      if (alive.current) step({ type: 'finish', report: answer });
    } catch (e) {
      if (alive.current && !isAbort(e)) setError(errorText(e));
    } finally {
      if (alive.current) step({ type: 'end' });
    }
  };

  const exportReport = async (format: 'junit' | 'html') => {
    if (!report) return;
    const filters = format === 'junit' ? [{ name: 'JUnit XML', extensions: ['xml'] }] : [{ name: 'HTML', extensions: ['html'] }];
    try {
      const path = await chooseSavePath(format === 'junit' ? 'JUnit XML report' : 'HTML report', exportName(collection.name, format), filters);
      if (!path) return;
      const text = await call('run_report', { name: collection.name, report, format });
      await call('write_text_file', { path, text });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const view = (i: number) => {
    follow.current = false;
    step({ type: 'view', iteration: i });
  };

  const strip = started > 0 && planned > 1 ? (running ? planned : (report?.iterations ?? planned)) : 0;
  const row = started > 0 ? iterationRow(report, rows, viewed) : null;
  const footer = error !== null ? { text: error, tone: 'fail' as const } : footerText(report, p.environmentName, planned, data !== null);
  const contractTip = p.contractLabel !== null
    ? `Check responses against ${p.contractLabel}; contract errors fail the request`
    : (collection.contract ?? '');
  const command = runCommand({
    folder: collection.path ?? null,
    contract: collection.contract ?? null,
    checkContract,
    environmentActive: p.environmentName !== null,
    dataPath: data?.path ?? null,
    iterations,
  });
  const copyCommand = () => writeClipboard(command).catch((e: unknown) => setError(errorText(e)));

  return (
    <Modal closeOn={['escape', 'backdrop']}
      title={`Run “${collection.name}”`}
      wide
      class="runner-dialog"
      onClose={p.onClose}
      footer={
        <div class="runner-footer">
          <span class={`runner-summary tone-${footer.tone}`} role={footer.tone === 'fail' && error !== null ? 'alert' : undefined}>
            {footer.text}
          </span>
          <span class="spacer" />
          {report && (
            <>
              <button type="button" class="btn btn-sm" title="JUnit XML report for CI" onClick={() => void exportReport('junit')}>
                JUnit
              </button>
              <button type="button" class="btn btn-sm" title="HTML report" onClick={() => void exportReport('html')}>
                HTML
              </button>
            </>
          )}
          <button type="button" class="btn btn-sm btn-primary" data-action="run" disabled={running || chosen.length === 0} onClick={() => void run()}>
            {report ? 'Run again' : 'Run'}
          </button>
        </div>
      }
    >
      <div class="runner-options">
        <button
          type="button"
          class="btn btn-sm"
          title="CSV with a header row, or a JSON array of objects: one iteration per row"
          disabled={running}
          onClick={() => void pickData()}
        >
          Data file…
        </button>
        {data && (
          <span class="runner-data-chip" title={`${data.path}\nColumns: ${data.columns.join(', ')}`}>
            {fileName(data.path)} · {plural(data.rows.length, 'row')}
            <button type="button" class="icon-btn" title="Remove data file" disabled={running} onClick={() => set({ data: null })}>
              ×
            </button>
          </span>
        )}
        <label>
          <span>Iterations</span>
          <NumberField
            min={0}
            aria-label="Iterations"
            value={iterations > 0 ? String(iterations) : ''}
            placeholder={String(rows.length > 0 ? rows.length : 1)}
            disabled={running}
            onText={(text) => set({ iterations: wholeNumber(text) })}
          />
        </label>
        <label>
          <span>Delay</span>
          <NumberField min={0} aria-label="Delay" value={delay} onText={(text) => set({ delay: wholeNumber(text) })} />
          <span class="muted">ms</span>
        </label>
        <label class="check">
          <input type="checkbox" checked={bail} onChange={(e) => set({ bail: e.currentTarget.checked })} />
          <span>Stop at first failure</span>
        </label>
        {hasContract && (
          <label class="check" title={contractTip}>
            <input type="checkbox" checked={checkContract} onChange={(e) => set({ checkContract: e.currentTarget.checked })} />
            <span>Check OpenAPI contract</span>
          </label>
        )}
        <button type="button" class="btn btn-sm" data-action="copy-cli" title={`Copy for CI: ${command}`} onClick={() => void copyCommand()}>
          Copy CLI command
        </button>
      </div>

      {unsavedNote && (
        <div class="runner-unsaved" role="status">
          <span>{unsavedNote}</span>
          {p.onSaveTabs && (
            <button type="button" class="btn btn-sm" data-action="save-tabs" onClick={() => p.onSaveTabs!(unsaved.map((r) => r.id))}>
              {unsaved.length === 1 ? 'Save it' : 'Save them'}
            </button>
          )}
        </div>
      )}

      {data && started === 0 && (
        <div class="runner-preview">
          <table>
            <thead>
              <tr>
                <th>#</th>
                {data.columns.map((c, i) => (
                  <th key={i}>{`{{${c}}}`}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {data.rows.slice(0, PREVIEW_ROWS).map((r, i) => (
                <tr key={i}>
                  <td>{i + 1}</td>
                  {data.columns.map((c, j) => (
                    <td key={j}>{r[c] ?? ''}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {data.rows.length > PREVIEW_ROWS && <p class="hint">and {data.rows.length - PREVIEW_ROWS} more rows</p>}
        </div>
      )}

      {strip > 0 && (
        <div class="runner-strip" role="toolbar" aria-label="Iterations">
          {Array.from({ length: strip }, (_, i) => (
            <button
              key={i}
              type="button"
              class={`runner-iteration state-${iterationState(results, i, running, latest)}${i === viewed ? ' viewed' : ''}`}
              disabled={i >= started}
              onClick={() => view(i)}
            >
              {i + 1}
            </button>
          ))}
        </div>
      )}
      {strip > 0 && row && (
        <div class="runner-row-vars">
          {Object.entries(row).map(([k, v]) => (
            <code key={k}>
              {k}={cut(v, 40)}
            </code>
          ))}
        </div>
      )}

      <ul class="runner-results" ref={list} onScroll={win.onScroll}>
        {win.before > 0 && <li class="runner-spacer" aria-hidden="true" style={{ height: `${win.before}px` }} />}
        {ordered.slice(win.first, win.last).map((r) => (
          <ResultRow
            key={r.id}
            collection={collection}
            request={r}
            result={results.get(resultKey(viewed, r.id))}
            state={rowState(results.get(resultKey(viewed, r.id)), running, selected.has(r.id), viewed, latest)}
            selected={selected.has(r.id)}
            locked={running}
            open={open.has(r.id)}
            onSelect={(on) => change({ type: 'select', id: r.id, on })}
            onToggle={() => change({ type: 'toggle', id: r.id })}
          />
        ))}
        {win.after > 0 && <li class="runner-spacer" aria-hidden="true" style={{ height: `${win.after}px` }} />}
      </ul>
    </Modal>
  );
}

interface ResultRowProps {
  collection: Collection;
  request: HttpRequest;
  result: RequestResult | undefined;
  state: RunState;
  selected: boolean;
  locked: boolean;
  open: boolean;
  onSelect(on: boolean): void;
  onToggle(): void;
}

function ResultRow({ collection, request, result, state, selected, locked, open, onSelect, onToggle }: ResultRowProps) {
  const folders = folderAncestors(collection, request.folderId).reverse();
  const path = folders.length > 0 ? folders.map((f) => f.name).join(' / ') + ' / ' : '';
  const detail = result && (open || !result.passed);
  return (
    <li class={`runner-result state-${state}`} data-request={request.id}>
      <div class="runner-result-head" onClick={() => result && onToggle()}>
        <input
          type="checkbox"
          aria-label={`Run ${displayName(request)}`}
          checked={selected}
          disabled={locked}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => onSelect(e.currentTarget.checked)}
        />
        <span class={`runner-state state-${state}`} aria-label={state} />
        <MethodBadge method={request.method} />
        <span class="runner-name">
          {path && <span class="muted">{path}</span>}
          {displayName(request)}
        </span>
        {result && <span class="runner-meta">{resultSummary(result)}</span>}
      </div>
      {detail && (
        <div class="runner-detail mono">
          <div class="muted">{result.url}</div>
          {result.error !== null && <div class="fail">{result.error}</div>}
          {result.assertions.map((a, i) => (
            <div key={`a${i}`} class={a.passed ? 'ok' : 'fail'}>
              {a.passed ? '✓ ' : '✗ '}
              {a.message}
            </div>
          ))}
          {contractLines(result).map((line, i) => (
            <div key={`c${i}`} class={line.severity === 'error' ? 'fail' : 'warn'}>
              {line.text}
            </div>
          ))}
          {Object.entries(result.extracted).map(([k, v]) => (
            <div key={`x${k}`}>
              {'→ '}
              {`{{${k}}}`} = {cut(v, 80)}
            </div>
          ))}
        </div>
      )}
    </li>
  );
}
