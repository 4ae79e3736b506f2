// The runner panel's rules, apart from the view: what is planned, what each row and iteration
// shows, the texts of the footer and the export names. No Preact here.
import type { RequestResult, RunReport } from '../../model/runner';
import { shellWord } from '../../model/shell';
export type { AssertionResult, ContractIssue, DataFile, RequestResult, RunReport } from '../../model/runner';

export type RunState = 'pass' | 'fail' | 'wait' | 'idle';

/** The key of a result: its iteration, ":" and its request id. */
export function resultKey(iteration: number, requestId: string): string {
  return `${iteration}:${requestId}`;
}

/** The iterations field when above 0, else the number of rows, else 1. */
export function plannedIterations(iterations: number, rows: number): number {
  if (iterations > 0) return iterations;
  return rows > 0 ? rows : 1;
}

/** The report's iterations, else the latest plus 1 while running, else 0. */
export function startedIterations(report: RunReport | null, running: boolean, latest: number): number {
  if (report) return report.iterations;
  return running ? latest + 1 : 0;
}

/** A typed number as its whole part, at least 0 (empty or unreadable: 0). */
export function wholeNumber(text: string): number {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** The text cut to `n` characters and "…" when longer. */
export function cut(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join('') + '…' : text;
}


/** The file's name: the last part of the path after a slash or a backslash. */
export function fileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** "{n} row" or "{n} rows"; the same for any word. */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/** The protected-environment question's text: "4 requests from “Shop”". */
export function confirmCount(selected: number, planned: number, collectionName: string): string {
  const n = selected * planned;
  return `${n} request${n === 1 ? '' : 's'} from “${collectionName}”`;
}

/**
 * What the panel says before a run about selected requests whose tab holds unsaved edits: the run
 * sends what the collection holds, so it names them; null when there are none.
 */
export function unsavedText(names: string[]): string | null {
  if (names.length === 0) return null;
  const quoted = names.map((n) => `“${n}”`).join(', ');
  return names.length === 1
    ? `${quoted} has unsaved changes in its tab. The run sends the saved version.`
    : `${names.length} requests have unsaved changes in their tabs: ${quoted}. The run sends the saved versions.`;
}

/** The collection's name with every run of other characters than [A-Za-z0-9_.-] as one "-". */
export function reportBase(name: string): string {
  return name.replace(/[^A-Za-z0-9_.-]+/g, '-');
}

export function exportName(name: string, format: 'junit' | 'html'): string {
  return `${reportBase(name)}${format === 'junit' ? '-junit.xml' : '-report.html'}`;
}

/**
 * Per map of results: iteration -> whether every result of it passed. `addResult` keeps it as
 * each result arrives, so the strip reads one entry per button instead of scanning the run.
 */
const verdicts = new WeakMap<ReadonlyMap<string, RequestResult>, Map<number, boolean>>();

function verdictsOf(results: ReadonlyMap<string, RequestResult>): Map<number, boolean> {
  let v = verdicts.get(results);
  if (!v) {
    // A map filled without `addResult` is indexed once, on first reading.
    v = new Map();
    for (const r of results.values()) v.set(r.iteration, (v.get(r.iteration) ?? true) && r.passed);
    verdicts.set(results, v);
  }
  return v;
}

/** Puts a result into its run's map and its iteration's verdict. */
export function addResult(results: Map<string, RequestResult>, r: RequestResult): void {
  const v = verdictsOf(results);
  results.set(resultKey(r.iteration, r.requestId), r);
  v.set(r.iteration, (v.get(r.iteration) ?? true) && r.passed);
}

/** The state of one iteration's button in the strip. */
export function iterationState(
  results: ReadonlyMap<string, RequestResult>,
  iteration: number,
  running: boolean,
  latest: number,
): RunState {
  const passed = verdictsOf(results).get(iteration);
  if (passed === false) return 'fail';
  if (running && iteration === latest) return 'wait';
  return passed ? 'pass' : 'idle';
}

/** The state of one request's row in the viewed iteration. */
export function rowState(
  result: RequestResult | undefined,
  running: boolean,
  selected: boolean,
  viewed: number,
  latest: number,
): RunState {
  if (result) return result.passed ? 'pass' : 'fail';
  return running && selected && viewed === latest ? 'wait' : 'idle';
}

/** What a row shows after the name: "200 · 12 ms · 1/2 checks · contract ok". */
export function resultSummary(r: RequestResult): string {
  let out = `${r.error !== null ? 'error' : (r.status ?? '')} · ${r.timeMs ?? '-'} ms`;
  if (r.assertions.length > 0) out += ` · ${r.assertions.filter((a) => a.passed).length}/${r.assertions.length} checks`;
  if (r.contract) out += r.contract.errors > 0 ? ` · ${r.contract.errors} contract` : ' · contract ok';
  return out;
}

/** One contract issue line of a row's detail: its text and the severity it was made from. */
export interface ContractLine {
  severity: 'error' | 'warning';
  text: string;
}

/** The contract issue lines of a row's detail: errors and warnings, not infos. */
export function contractLines(r: RequestResult): ContractLine[] {
  if (!r.contract) return [];
  return r.contract.issues.flatMap((i) => {
    if (i.severity === 'info') return [];
    const severity = i.severity === 'error' ? 'error' : 'warning';
    const mark = severity === 'error' ? '✗' : '!';
    const path = i.path ? `${i.path} ` : '';
    const count = (i.count ?? 1) > 1 ? ` (${i.count}×)` : '';
    return [{ severity, text: `${mark} contract: ${path}${i.message}${count}` }];
  });
}

/** The data row an iteration used: the report's once the run ended, else row i or the last. */
export function iterationRow(
  report: RunReport | null,
  rows: Record<string, string>[],
  iteration: number,
): Record<string, string> | null {
  if (report) return report.data[iteration] ?? null;
  if (rows.length === 0) return null;
  return rows[Math.min(iteration, rows.length - 1)];
}

/** The extracted values of all results in order, a later value replacing an earlier one. */
export function mergedExtracted(results: RequestResult[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of results) Object.assign(out, r.extracted);
  return out;
}

/** The footer's line: the report's summary, else the hint. */
export function footerText(
  report: RunReport | null,
  environment: string | null,
  planned: number,
  hasData: boolean,
): { text: string; tone: 'fail' | 'ok' | 'muted' } {
  if (report) {
    const lead = report.iterations > 1 ? `${report.iterations} iterations · ` : '';
    const checks = report.assertionsPassed + report.assertionsFailed;
    return {
      text: `${lead}${report.passed} passed, ${report.failed} failed · ${report.assertionsPassed}/${checks} checks · ${report.totalMs} ms`,
      tone: report.failed > 0 ? 'fail' : 'ok',
    };
  }
  const env = environment !== null ? `Environment: ${environment}` : 'No environment';
  const hint = hasData ? `${plural(planned, 'iteration')}, each data row's columns are variables` : 'values extracted by one request are used by the next';
  return { text: `${env} · ${hint}`, tone: 'muted' };
}

/** What the command line for CI is made of. */
export interface RunCommandInput {
  /** The collection's folder, or none when it is not stored as a folder. */
  folder: string | null;
  /** The collection's contract source, or none. */
  contract: string | null;
  checkContract: boolean;
  environmentActive: boolean;
  dataPath: string | null;
  iterations: number;
}

/**
 * The command line a CI job runs this collection with. It is written for the separate
 * command-line runner; nothing in this program acts on it.
 */
export function runCommand(c: RunCommandInput): string {
  // Placeholders are plain words: pasted unedited they name a path that is not there, and no
  // "<…>" makes a redirection of them.
  let out = `molvek run ${c.folder ? shellWord(c.folder) : 'path/to/collection'}`;
  if (c.environmentActive) out += ' --env path/to/variables-file';
  if (c.dataPath !== null) out += ` --data ${shellWord(c.dataPath)}`;
  if (c.iterations > 0) out += ` -n ${c.iterations}`;
  if (c.contract) {
    // A folder carries its own contract link; a file does not, so it is named.
    if (!c.checkContract) out += ' --no-contract';
    else if (!c.folder) out += ` --contract ${shellWord(c.contract)}`;
  }
  return `${out} --reporter junit --out molvek-reports`;
}
