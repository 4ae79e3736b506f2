// The "Load test" dialog of one collection: pick requests, set users, the stop rule, ramp-up,
// think time and thresholds, start, watch the ticks live, stop, and save the report.
import { Check, Download, Gauge, Loader2, Play, Square, X } from 'lucide-preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { api, chooseSavePath, errorText, writeClipboard, type Variables } from '../../ipc';
import type { LoadConfig, LoadReport, Thresholds } from '../../ipc/commands';
import { effectiveRequest, folderAncestors } from '../../model/inherit';
import { newId } from '../../model/model';
import { collectionOrigin, treeOrder } from '../../model/tree';
import type { Collection, SendOptions } from '../../model/types';
import { MethodBadge, Modal, NumberField, Segmented } from '../../ui-kit';
import { LoadChart } from './LoadChart';
import type { SeriesSpec } from './chart';
import { IDLE_LOAD, loadStep } from './loadRun';
import {
  MAX_DURATION, MAX_USERS, anyThreshold, canStart, chipText, effectiveConfig, figures, fmtMs, fmtRps, fmtShare,
  idleFooter, leftOut, loadCommand, loadStored, offeredRequests, readCount, readLimit, reportFileName, reportFooter, saveStored,
  statusTone, summaryText, titleName, verdict, type Mode,
} from './model';
import './loadTest.css';

export interface LoadTestDialogProps {
  collection: Collection;
  initialSelected?: string[];
  variables: Variables;
  environmentName: string | null;
  options: SendOptions;
  confirmRun(text: string): Promise<boolean>;
  onClose(): void;
}

const RPS: SeriesSpec[] = [
  { key: 'rps', label: 'Requests/s', color: 'var(--lt-rps)', value: (t) => t.rps },
  { key: 'err', label: 'Failed/s', color: 'var(--fail)', value: (t) => (t.requests > 0 ? (t.failed / t.requests) * t.rps : 0) },
];
const LATENCY: SeriesSpec[] = [
  { key: 'p50', label: 'p50', color: 'var(--lt-p50)', value: (t) => t.p50 },
  { key: 'p95', label: 'p95', color: 'var(--lt-p95)', value: (t) => t.p95 },
  { key: 'p99', label: 'p99', color: 'var(--lt-p99)', value: (t) => t.p99 },
];

export function LoadTestDialog(p: LoadTestDialogProps) {
  const ordered = treeOrder(p.collection);
  const requests = offeredRequests(ordered);
  const [selected, setSelected] = useState<Set<string>>(() =>
    new Set(p.initialSelected && p.initialSelected.length > 0 ? p.initialSelected : requests.map((r) => r.id)),
  );
  const [stored] = useState(loadStored);
  const [config, setConfig] = useState<LoadConfig>(stored.config);
  const [mode, setMode] = useState<Mode>(stored.mode);
  const [thresholdsOpen, setThresholdsOpen] = useState(anyThreshold(stored.config.thresholds));
  const [run, step] = useReducer(loadStep, IDLE_LOAD);
  const { running, stopping, ticks, report, error } = run;
  const runId = useRef<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      // Closing the panel during a run asks the core to stop it.
      if (runId.current) void api.loadTestStop(runId.current).catch(() => {});
    };
  }, []);

  const title = titleName(p.collection, requests, selected);
  const f = figures(config, mode, ticks, report);
  const last = ticks.length ? ticks[ticks.length - 1] : null;
  const v = verdict(report);
  const startable = canStart(config, mode, requests.filter((r) => selected.has(r.id)).length) && !running;
  const set = (change: Partial<LoadConfig>) => setConfig((c) => ({ ...c, ...change }));
  const command = loadCommand({
    folder: p.collection.path ?? null,
    environmentActive: p.environmentName !== null,
    only: requests.filter((r) => selected.has(r.id)).length === 1 ? title : null,
    config,
    mode,
  });
  const setLimit = (key: keyof Thresholds, text: string) => setConfig((c) => ({ ...c, thresholds: { ...c.thresholds, [key]: readLimit(text) } }));

  const start = async () => {
    if (!startable) return;
    if (!(await p.confirmRun(summaryText(config, mode, title)))) return;
    saveStored({ config, mode });
    const id = newId();
    runId.current = id;
    step({ type: 'start' });
    try {
      const chosen = requests.filter((r) => selected.has(r.id)).map((r) => effectiveRequest(p.collection, r));
      const done = await api.loadTestRun(id, chosen, p.variables, effectiveConfig(config, mode), p.options, (t) => {
        if (alive.current && runId.current === id) step({ type: 'tick', tick: t });
      }, null, collectionOrigin(p.collection));
      if (alive.current) step({ type: 'finish', report: done });
    } catch (e) {
      if (alive.current) step({ type: 'error', error: errorText(e) });
    } finally {
      runId.current = null;
      if (alive.current) step({ type: 'end' });
    }
  };

  const stop = () => {
    if (!runId.current) return;
    step({ type: 'stopping' });
    void api.loadTestStop(runId.current).catch(() => {});
  };

  const save = async (ext: 'html' | 'json') => {
    if (!report) return;
    try {
      const filters = [{ name: ext === 'html' ? 'HTML' : 'JSON', extensions: [ext] }];
      const path = await chooseSavePath('Save load test report', reportFileName(title, ext), filters);
      if (!path) return;
      const text = ext === 'html' ? await api.loadTestHtml(title, report) : JSON.stringify(report, null, 2);
      await api.writeTextFile(path, text);
    } catch (e) {
      if (alive.current) step({ type: 'error', error: errorText(e) });
    }
  };

  const showList = !running && !report && ticks.length === 0;
  const num = (n: number) => (n === 0 ? '' : String(n));
  const limitText = (n: number | null | undefined) => (n === null || n === undefined ? '' : String(n));

  const footerLeft = error ? (
    <span class="lt-footer error">{error}</span>
  ) : report ? (
    <span class={`lt-footer${v === 'fail' ? ' error' : ' muted'}`}>{reportFooter(report)}</span>
  ) : (
    <span class="lt-footer muted">
      {idleFooter(p.environmentName, requests.filter((r) => selected.has(r.id)).length, leftOut(ordered))}
    </span>
  );

  return (
    <Modal
      closeOn={['escape', 'backdrop']}
      title={`Load test “${title}”`}
      wide
      class="load-test-dialog"
      onClose={p.onClose}
      footer={
        <>
          {footerLeft}
          <span class="spacer" />
          {report && (
            <>
              <button type="button" class="btn btn-sm" title="HTML report with charts" onClick={() => void save('html')}>
                <Download size={13} /> HTML
              </button>
              <button type="button" class="btn btn-sm" title="Raw numbers" onClick={() => void save('json')}>
                <Download size={13} /> JSON
              </button>
            </>
          )}
          {running ? (
            <button type="button" class="btn btn-sm" data-action="stop" disabled={stopping} onClick={stop}>
              {stopping ? <Loader2 size={13} class="spin" /> : <Square size={13} />} Stop
            </button>
          ) : (
            <button type="button" class="btn btn-sm btn-primary" data-action="start" disabled={!startable} onClick={() => void start()}>
              <Play size={13} /> {report ? 'Run again' : 'Start'}
            </button>
          )}
        </>
      }
    >
      <div class="lt-settings">
        <label>
          Virtual users
          <NumberField min={1} max={MAX_USERS} aria-label="Virtual users" disabled={running} value={num(config.virtualUsers)}
            onText={(text) => set({ virtualUsers: readCount(text, MAX_USERS) })} />
        </label>
        <label>
          Stop after
          <Segmented<Mode> value={mode} onChange={(m) => !running && setMode(m)} options={[{ value: 'duration', label: 'Time' }, { value: 'count', label: 'Requests' }]} />
          {mode === 'duration' ? (
            <span class="lt-unit">
              <NumberField min={1} max={MAX_DURATION} aria-label="Duration" disabled={running} value={num(config.durationSecs)}
                onText={(text) => set({ durationSecs: readCount(text, MAX_DURATION) })} /> s
            </span>
          ) : (
            <NumberField min={1} aria-label="Request count" placeholder="1000" disabled={running} value={num(config.maxRequests)}
              onText={(text) => set({ maxRequests: readCount(text) })} />
          )}
        </label>
        <label title="Virtual users start evenly spread over this time">
          Ramp-up
          <span class="lt-unit">
            <NumberField min={0} aria-label="Ramp-up" placeholder="0" disabled={running} value={num(config.rampUpSecs)}
              onText={(text) => set({ rampUpSecs: readCount(text) })} /> s
          </span>
        </label>
        <label title="Pause each virtual user takes after going through the requests once">
          Think time
          <span class="lt-unit">
            <NumberField min={0} aria-label="Think time" placeholder="0" disabled={running} value={num(config.thinkTimeMs)}
              onText={(text) => set({ thinkTimeMs: readCount(text) })} /> ms
          </span>
        </label>
        <span class="spacer" />
        <button type="button" class={`btn btn-sm${thresholdsOpen ? ' on' : ''}`} onClick={() => setThresholdsOpen((o) => !o)}>
          <Gauge size={13} /> Thresholds
        </button>
        <button type="button" class="btn btn-sm" data-action="copy-cli" title={`Copy for CI: ${command}`}
          onClick={() => void writeClipboard(command).catch((e: unknown) => step({ type: 'error', error: errorText(e) }))}>
          Copy CLI command
        </button>
      </div>
      {thresholdsOpen && (
        <div class="lt-thresholds">
          Fail the run when
          {([['p95Ms', 'p95 >', 'ms', undefined], ['p99Ms', 'p99 >', 'ms', undefined], ['errorRate', 'errors >', '%', 0.1], ['minRps', 'throughput <', 'req/s', undefined]] as const).map(
            ([key, label, unit, step]) => (
              <label key={key}>
                {label}
                <NumberField min={0} step={step} placeholder="—" aria-label={label} disabled={running}
                  value={limitText(config.thresholds[key])} onText={(text) => setLimit(key, text)} /> {unit}
              </label>
            ),
          )}
        </div>
      )}
      {showList ? (
        requests.length === 0 ? (
          <p class="hint">This collection has no HTTP requests.</p>
        ) : (
          <ul class="lt-requests">
            {requests.map((r) => {
              const folders = folderAncestors(p.collection, r.folderId).map((x) => x.name);
              return (
                <li key={r.id}>
                  <label>
                    <input type="checkbox" checked={selected.has(r.id)}
                      onChange={() => setSelected((s) => { const n = new Set(s); if (n.has(r.id)) n.delete(r.id); else n.add(r.id); return n; })} />
                    <MethodBadge method={r.method} />
                    <span class="lt-request-name">
                      {folders.length > 0 && <span class="muted">{folders.join(' / ')} / </span>}
                      {r.name || r.url.replace(/^https?:\/\//, '') || 'Untitled request'}
                    </span>
                  </label>
                </li>
              );
            })}
          </ul>
        )
      ) : (
        <div class="lt-results">
          <div class="lt-progress" title={`${Math.round(f.progress * 100)}%`}>
            <div style={{ width: `${f.progress * 100}%` }} />
          </div>
          <div class="lt-tiles">
            <Tile label="Requests" value={String(f.totalRequests)}
              small={running ? `${last?.activeUsers ?? 0} VUs active · ${f.elapsed.toFixed(0)}s` : `${f.elapsed.toFixed(1)}s`} />
            <Tile label="Throughput" value={`${fmtRps(report ? report.rps : (last?.rps ?? 0))} req/s`} small={report ? 'average' : 'last second'} />
            <Tile label="Errors" value={fmtShare(f.errorShare)} bad={f.totalFailed > 0} small={`${f.totalFailed} failed`} />
            <Tile label="p50" value={f.latency ? fmtMs(f.latency.p50) : '—'} small={report ? 'median' : 'last second'} />
            <Tile label="p95" value={f.latency ? fmtMs(f.latency.p95) : '—'} />
            <Tile label="p99" value={f.latency ? fmtMs(f.latency.p99) : '—'} small={report ? `max ${fmtMs(report.latency.max)}` : undefined} />
          </div>
          <div class="lt-charts">
            <LoadChart title="Throughput" unit="req/s" ticks={ticks} count={run.count} span={f.span} series={RPS} format={(x) => `${fmtRps(x)} req/s`} />
            <LoadChart title="Latency" unit="ms" ticks={ticks} count={run.count} span={f.span} series={LATENCY} format={fmtMs} />
          </div>
          {report && <LoadSummary report={report} />}
          {running && ticks.length === 0 && (
            <p class="lt-starting">
              <Loader2 size={14} class="spin" /> Starting {config.virtualUsers} virtual users…
            </p>
          )}
        </div>
      )}
    </Modal>
  );
}

function Tile({ label, value, small, bad }: { label: string; value: string; small?: string; bad?: boolean }) {
  return (
    <div class="lt-tile">
      <div class="lt-tile-label">{label}</div>
      <div class={`lt-tile-value${bad ? ' fail' : ''}`}>{value}</div>
      {small !== undefined && <div class="lt-tile-small">{small}</div>}
    </div>
  );
}

export function LoadSummary({ report }: { report: LoadReport }) {
  return (
    <div class="lt-summary">
      {report.thresholds.length > 0 && (
        <div class="lt-chips">
          {report.thresholds.map((t, i) => {
            const c = chipText(t);
            return (
              <span key={i} class={`lt-chip ${t.passed ? 'ok' : 'fail'}`}>
                {t.passed ? <Check size={12} /> : <X size={12} />} {c.actual} <span class="muted">{c.limit}</span>
              </span>
            );
          })}
        </div>
      )}
      <table class="lt-table">
        <thead>
          <tr>
            {['Request', 'Count', 'Failed', 'Avg', 'p50', 'p95', 'p99', 'Max'].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {report.perRequest.map((r, i) => (
            <tr key={i}>
              <td>
                <MethodBadge method={r.method} /> {r.name}
              </td>
              <td>{r.requests}</td>
              <td class={r.failed > 0 ? 'fail' : ''}>{r.failed}</td>
              <td>{fmtMs(r.latency.avg)}</td>
              <td>{fmtMs(r.latency.p50)}</td>
              <td>{fmtMs(r.latency.p95)}</td>
              <td>{fmtMs(r.latency.p99)}</td>
              <td>{fmtMs(r.latency.max)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="lt-cols">
        <div>
          <h4>Status codes</h4>
          <div class="lt-statuses">
            {report.statuses.map((s) => (
              <span key={s.key} class="lt-status">
                <b class={`tone-${statusTone(s.key)}`}>{s.key}</b> {s.count}
              </span>
            ))}
          </div>
        </div>
        <div>
          <h4>Errors</h4>
          {report.errors.length === 0 ? (
            <span class="muted">No errors</span>
          ) : (
            report.errors.map((e, i) => (
              <div key={i} class="lt-error">
                <span class="fail">×{e.count}</span> {e.key}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
