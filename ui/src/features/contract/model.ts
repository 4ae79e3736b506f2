// The records of the contract commands as the page reads them, and the words the panel builds
// from them.
import type { ContractReport } from '../../model/tab';
import type { DriftMark } from '../sidebar';
import type { ContractStatus, Drift, DriftChange, Endpoint } from '../../model/contract';
export { contractArgs, withNewRequests, type AffectedRequest, type ContractStatus, type Drift, type DriftChange, type Endpoint } from '../../model/contract';

/** One collection's contract state, in memory only. */
export interface ContractState {
  status: ContractStatus | null;
  error: string | null;
  loading: boolean;
}

export function driftMark(state: ContractState | undefined): DriftMark {
  if (!state) return 'ok';
  if (state.error !== null) return 'error';
  const drift = state.status?.drift;
  if (drift && drift.breaking > 0) return 'breaking';
  return drift ? 'changed' : 'ok';
}

/** "1 endpoint", "2 endpoints", "0 errors". */
export function counted(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export const ISSUE_LABELS: Record<string, string> = {
  noOperation: 'Not in spec',
  method: 'Method',
  status: 'Status',
  contentType: 'Content type',
  header: 'Header',
  parse: 'Invalid JSON',
  type: 'Wrong type',
  missing: 'Missing',
  undeclared: 'New',
  notAllowed: 'Not allowed',
  enum: 'Not in enum',
  format: 'Format',
  range: 'Out of range',
  variant: 'No variant',
};

/** The parts of the drift banner after "Spec changed", joined with " · ". */
export function driftSummary(drift: Drift): string {
  const parts: string[] = [];
  if (drift.added.length > 0) parts.push(`+${counted(drift.added.length, 'endpoint')}`);
  if (drift.removed.length > 0) parts.push(`−${counted(drift.removed.length, 'endpoint')}`);
  if (drift.breaking > 0) parts.push(counted(drift.breaking, 'breaking change'));
  else if (drift.changes.length > 0) parts.push(counted(drift.changes.length, 'change'));
  return parts.join(' · ');
}

/** The title and style of the issues banner of a report. */
export function reportBanner(report: ContractReport): { title: string; tone: 'fail' | 'warn' | 'info'; counts: string } {
  const counts = [
    report.errors > 0 ? counted(report.errors, 'error') : '',
    report.warnings > 0 ? counted(report.warnings, 'warning') : '',
    report.infos > 0 ? counted(report.infos, 'new field') : '',
  ]
    .filter((s) => s !== '')
    .join(' · ');
  if (report.issues.some((i) => i.severity === 'error')) return { title: 'Response breaks the contract', tone: 'fail', counts };
  if (report.warnings > 0) return { title: 'Response probably differs from the contract', tone: 'warn', counts };
  return { title: 'Response has fields the spec does not declare', tone: 'info', counts };
}

/** The changes grouped by method and path, in the order of first appearance. */
export function changeGroups(changes: DriftChange[]): { method: string; path: string; changes: DriftChange[] }[] {
  const groups: { method: string; path: string; changes: DriftChange[] }[] = [];
  for (const c of changes) {
    const g = groups.find((x) => x.method === c.method && x.path === c.path);
    if (g) g.changes.push(c);
    else groups.push({ method: c.method, path: c.path, changes: [c] });
  }
  return groups;
}

/**
 * The value to store for a chosen spec file: relative to the collection's folder when the file
 * lies inside it, the full path otherwise.
 */
export function specPathFor(chosen: string, folder: string | undefined): string {
  if (!folder) return chosen;
  const base = folder.replace(/[/\\]+$/, '');
  if (base === '') return chosen;
  for (const sep of ['/', '\\']) {
    if (chosen.startsWith(base + sep)) return chosen.slice(base.length + 1);
  }
  return chosen;
}

/** The uncovered endpoints that the drift added. */
export function addedUncovered(status: ContractStatus): Endpoint[] {
  const drift = status.drift;
  if (!drift) return [];
  return drift.added.filter((a) => status.uncovered.some((u) => u.method === a.method && u.path === a.path));
}

/**
 * The collection with the answered requests in a new top-level folder: fresh ids, the folder
 * named "From spec · " and the date; existing requests and folders stay as they are.
 */
