// The load-test panel's pure parts: stored settings, the derived figures, number formats and
// the texts of the dialog.
import type { LoadConfig, LoadReport, LoadTick, ThresholdResult, Thresholds } from '../../ipc/commands';
import type { Collection, HttpRequest } from '../../model/types';
import { displayName } from '../../model/model';
import { shellWord } from '../../model/shell';

export type Mode = 'duration' | 'count';
export const STORAGE_KEY = 'molvek.loadTest';
export const MAX_USERS = 1000;
export const MAX_DURATION = 3600;

export const DEFAULT_CONFIG: LoadConfig = {
  virtualUsers: 10,
  durationSecs: 30,
  maxRequests: 0,
  rampUpSecs: 0,
  thinkTimeMs: 0,
  thresholds: {},
};

export interface Stored {
  config: LoadConfig;
  mode: Mode;
}

/** The stored settings over the defaults, key by key; anything unreadable gives the defaults. */
export function readStored(text: string | null): Stored {
  try {
    const v: unknown = text === null ? null : JSON.parse(text);
    if (v && typeof v === 'object' && 'config' in v) {
      const o = v as { config: unknown; mode?: unknown };
      const config = o.config && typeof o.config === 'object' ? (o.config as Partial<LoadConfig>) : {};
      return { config: { ...DEFAULT_CONFIG, ...config }, mode: o.mode === 'count' ? 'count' : 'duration' };
    }
  } catch {
    // Unreadable: the defaults.
  }
  return { config: { ...DEFAULT_CONFIG }, mode: 'duration' };
}

export function loadStored(): Stored {
  let text: string | null = null;
  try {
    text = localStorage.getItem(STORAGE_KEY);
  } catch {
    text = null;
  }
  return readStored(text);
}

export function saveStored(stored: Stored): void {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(stored));
  } catch {
    // A failed write is ignored.
  }
}

export function anyThreshold(t: Thresholds): boolean {
  return [t.p95Ms, t.p99Ms, t.errorRate, t.minRps].some((v) => v !== null && v !== undefined);
}

/** A number field: max(0, floor(number)), text that is not a number counting as 0. */
export function readCount(text: string, cap?: number): number {
  const n = Math.max(0, Math.floor(Number(text)));
  const v = Number.isFinite(n) ? n : 0;
  return cap !== undefined ? Math.min(cap, v) : v;
}

/** A threshold field: null when blank, else max(0, number). */
export function readLimit(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

export function effectiveConfig(config: LoadConfig, mode: Mode): LoadConfig {
  return mode === 'count' ? { ...config, durationSecs: 0 } : { ...config, maxRequests: 0 };
}

/** The requests the list offers: tree order, without WebSocket and gRPC requests. */
export function offeredRequests(ordered: HttpRequest[]): HttpRequest[] {
  return ordered.filter((r) => !['WS', 'GRPC'].includes((r.method ?? '').toUpperCase()));
}

/** How many requests of the collection the list leaves out (WebSocket and gRPC). */
export function leftOut(ordered: HttpRequest[]): number {
  return ordered.length - offeredRequests(ordered).length;
}

export function titleName(collection: Collection, requests: HttpRequest[], selected: Set<string>): string {
  const chosen = requests.filter((r) => selected.has(r.id));
  return chosen.length === 1 ? displayName(chosen[0]) : collection.name;
}

export interface Figures {
  totalRequests: number;
  totalFailed: number;
  errorShare: number;
  latency: { p50: number; p95: number; p99: number } | null;
  elapsed: number;
  progress: number;
  span: number;
}

export function figures(config: LoadConfig, mode: Mode, ticks: LoadTick[], report: LoadReport | null): Figures {
  const last = ticks.length ? ticks[ticks.length - 1] : null;
  const totalRequests = report ? report.requests : (last?.totalRequests ?? 0);
  const totalFailed = report ? report.failed : (last?.totalFailed ?? 0);
  const elapsed = report ? report.durationMs / 1000 : (last?.elapsedSecs ?? 0);
  let progress = 1;
  if (!report) {
    progress =
      mode === 'duration'
        ? Math.min(1, elapsed / Math.max(1, config.durationSecs))
        : Math.min(1, totalRequests / Math.max(1, config.maxRequests));
  }
  return {
    totalRequests,
    totalFailed,
    errorShare: totalRequests > 0 ? (totalFailed * 100) / totalRequests : 0,
    latency: report ? report.latency : last ? { p50: last.p50, p95: last.p95, p99: last.p99 } : null,
    elapsed,
    progress,
    span: Math.max(mode === 'duration' ? config.durationSecs : 0, last?.elapsedSecs ?? 0, 1),
  };
}

export function canStart(config: LoadConfig, mode: Mode, selectedCount: number): boolean {
  return (
    selectedCount > 0 && config.virtualUsers > 0 && (mode === 'duration' ? config.durationSecs > 0 : config.maxRequests > 0)
  );
}

export function verdict(report: LoadReport | null): 'pass' | 'fail' | null {
  if (!report || report.thresholds.length === 0) return null;
  return report.thresholds.every((t) => t.passed) ? 'pass' : 'fail';
}

// ---- formats --------------------------------------------------------------------------------

export function fmtMs(ms: number): string {
  if (ms >= 1000) return `${(ms / 1000).toFixed(2)} s`;
  if (ms >= 100) return `${ms.toFixed(0)} ms`;
  return `${ms.toFixed(1)} ms`;
}

export function fmtRps(v: number): string {
  return v >= 100 ? v.toFixed(0) : v.toFixed(1);
}

export function fmtBytes(b: number): string {
  if (b >= 1048576) return `${(b / 1048576).toFixed(1)} MB`;
  if (b >= 1024) return `${(b / 1024).toFixed(1)} KB`;
  return `${b} B`;
}

export function fmtShare(share: number): string {
  return `${share > 0 && share < 1 ? share.toFixed(2) : share.toFixed(1)}%`;
}

/** "Load test · 10 virtual users · 30s · “Orders”": the text of the protected-environment question. */
export function summaryText(config: LoadConfig, mode: Mode, title: string): string {
  const limit = mode === 'duration' ? `${config.durationSecs}s` : `${config.maxRequests} requests`;
  return `Load test · ${config.virtualUsers} virtual users · ${limit} · “${title}”`;
}

/** What the command line for CI is made of. */
export interface LoadCommandInput {
  /** The collection's folder, or none when it is not stored as a folder. */
  folder: string | null;
  environmentActive: boolean;
  /** The title name when exactly one request is selected, else none. */
  only: string | null;
  config: LoadConfig;
  mode: Mode;
}

/**
 * The command line a CI job runs this load test with, from the effective configuration. It is
 * written for the separate command-line runner; nothing in this program acts on it.
 */
export function loadCommand(c: LoadCommandInput): string {
  const cfg = effectiveConfig(c.config, c.mode);
  const t = cfg.thresholds;
  const set = (v: number | null | undefined): v is number => v !== null && v !== undefined;
  // Placeholders are plain words: pasted unedited, no "<…>" makes a redirection of them.
  return [
    `molvek load ${c.folder ? shellWord(c.folder) : 'path/to/collection'}`,
    c.environmentActive ? '--env path/to/variables-file' : '',
    c.only !== null ? `--filter ${shellWord(c.only)}` : '',
    `-u ${cfg.virtualUsers}`,
    c.mode === 'duration' ? `-d ${cfg.durationSecs}s` : `-d 0 -n ${cfg.maxRequests}`,
    cfg.rampUpSecs > 0 ? `--ramp-up ${cfg.rampUpSecs}s` : '',
    cfg.thinkTimeMs > 0 ? `--think ${cfg.thinkTimeMs}` : '',
    set(t.p95Ms) ? `--p95 ${t.p95Ms}` : '',
    set(t.p99Ms) ? `--p99 ${t.p99Ms}` : '',
    set(t.errorRate) ? `--max-errors ${t.errorRate}%` : '',
    set(t.minRps) ? `--min-rps ${t.minRps}` : '',
    '--html load-report.html',
  ].filter((part) => part !== '').join(' ');
}

export function reportFileName(title: string, ext: 'html' | 'json'): string {
  return `${title.replace(/[^A-Za-z0-9_.-]+/g, '-')}-load-test.${ext}`;
}

/** "p95 412.3 ms" and "(≤ 500 ms)": the two parts of a threshold chip. */
export function chipText(t: ThresholdResult): { actual: string; limit: string } {
  const unit = t.name === 'error rate' ? '%' : t.name === 'rps' ? ' req/s' : ' ms';
  const actual = t.name === 'error rate' ? t.actual.toFixed(2) : t.actual.toFixed(1);
  return { actual: `${t.name} ${actual}${unit}`, limit: `(${t.name === 'rps' ? '≥' : '≤'} ${t.limit}${unit})` };
}

/** The status key's tone by its first character. */
export function statusTone(key: string): 'ok' | 'warn' | 'fail' | '' {
  const c = key.charAt(0);
  if (c === '2') return 'ok';
  if (c === '3') return 'warn';
  if (c === '4' || c === '5' || c === 'e') return 'fail';
  return '';
}

/** The footer's text with a report. */
export function reportFooter(report: LoadReport): string {
  const n = report.skipped.length;
  return (
    `${report.requests} requests in ${(report.durationMs / 1000).toFixed(1)}s${report.stopped ? ' (stopped)' : ''}` +
    ` · ${report.iterations} iterations · ${fmtBytes(report.bytesReceived)} received` +
    (n > 0 ? ` · skipped ${n} WebSocket or gRPC` : '')
  );
}

/** The footer's text before a run. */
export function idleFooter(environmentName: string | null, selectedCount: number, left: number): string {
  const what = selectedCount === 1 ? 'the request' : `${selectedCount} requests`;
  const skipped = left > 0 ? ` · ${left} WebSocket or gRPC ${left === 1 ? 'request' : 'requests'} left out` : '';
  return `Environment: ${environmentName ?? 'No environment'} · each virtual user loops over ${what} with its own cookies and connection${skipped}`;
}
