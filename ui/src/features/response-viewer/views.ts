// Which views the response pane offers, which one it shows, and the status colour. Pure
// functions of the response and what was derived from it, so the rules are tested as tables.
import type { HttpResponse } from '../../model/response';
import type { CheckResult, ContractReport } from '../../model/tab';

export type ViewId =
  | 'events' | 'text' | 'pretty' | 'table' | 'raw' | 'headers' | 'timeline' | 'tests' | 'contract' | 'suggest' | 'diff' | 'ai';

export interface ViewTab {
  id: ViewId;
  label: string;
}

/** "ok" below 300 (1xx included), "redirect" below 400, else "fail". */
export function statusClass(status: number): 'ok' | 'redirect' | 'fail' {
  return status < 300 ? 'ok' : status < 400 ? 'redirect' : 'fail';
}

/** The gRPC status code of a gRPC call's result: its "grpc-status" pair, which the result puts last but one at most. */
export function grpcStatusCode(response: HttpResponse): number | null {
  const tail = response.headers.slice(-2);
  const pair = tail.find(([name]) => name === 'grpc-status');
  const code = pair ? Number(pair[1]) : NaN;
  return Number.isInteger(code) ? code : null;
}

/** The status chip: a gRPC result by its gRPC code and name ("0 OK", "3 INVALID_ARGUMENT"), else "200 OK". */
export function statusChip(response: HttpResponse): { text: string; tone: 'ok' | 'redirect' | 'fail' } {
  const grpc = grpcStatusCode(response);
  if (grpc !== null) return { text: `${grpc} ${response.statusText}`, tone: grpc === 0 ? 'ok' : 'fail' };
  return { text: `${response.status} ${response.statusText}`, tone: statusClass(response.status) };
}

/** The facts about a response that decide which views it offers. */
export interface ViewFacts {
  response: HttpResponse;
  /** The body parsed as JSON to an object or an array. */
  tabular: boolean;
  streamText: boolean;
  checks: CheckResult | null;
  /** `check_response` failed for this response. */
  checksError: string | null;
  hasContract: boolean;
  contractReport: ContractReport | null;
  pinned: boolean;
  /** The table view is placed in this pane. */
  tableAvailable: boolean;
  suggestOffered: boolean;
  aiOffered: boolean;
}

export function contractLabel(report: ContractReport | null | undefined): string {
  const n = report ? (report.errors > 0 ? report.errors : report.warnings) : 0;
  return n > 0 ? `Contract · ${n}` : 'Contract';
}

export function testsLabel(checks: CheckResult | null): string {
  const list = checks?.assertions ?? [];
  if (list.length === 0) return 'Vars';
  return `Tests ${list.filter((a) => a.passed).length}/${list.length}`;
}

export function viewTabs(f: ViewFacts): ViewTab[] {
  const out: ViewTab[] = [];
  const r = f.response;
  if (r.sse) out.push({ id: 'events', label: `Events (${r.sse.events.filter((e) => !e.comment).length})` });
  if (r.sse && f.streamText) out.push({ id: 'text', label: 'Text' });
  out.push({ id: 'pretty', label: 'Pretty' });
  if (f.tabular && f.tableAvailable) out.push({ id: 'table', label: 'Table' });
  out.push({ id: 'raw', label: 'Raw' });
  out.push({ id: 'headers', label: `Headers (${r.headers.length})` });
  if ((r.timeline?.exchanges.length ?? 0) > 0) out.push({ id: 'timeline', label: 'Timeline' });
  const checks = f.checks;
  if ((checks && (checks.assertions.length > 0 || Object.keys(checks.variables ?? {}).length > 0)) || f.checksError !== null)
    out.push({ id: 'tests', label: f.checksError !== null && !checks ? 'Tests' : testsLabel(checks) });
  if (f.hasContract) out.push({ id: 'contract', label: contractLabel(f.contractReport) });
  if (f.suggestOffered) out.push({ id: 'suggest', label: 'Test ideas' });
  if (f.pinned) out.push({ id: 'diff', label: 'Diff' });
  if (f.aiOffered) out.push({ id: 'ai', label: 'AI' });
  return out;
}

/** What changed since the pane last looked. */
export interface ViewChange {
  responseChanged: boolean;
  pinnedChanged: boolean;
  streamTextChanged: boolean;
  hasSse: boolean;
  streamText: boolean;
  /** A pinned response and a current one exist and are not the same record. */
  comparing: boolean;
}

/** The selected view after the response, the pinned record or the stream-text finding changed. */
export function viewAfterChange(selected: ViewId, c: ViewChange): ViewId {
  let next = selected;
  if (c.responseChanged || c.streamTextChanged) {
    if (c.hasSse) next = c.streamText ? 'text' : 'events';
    else if (next === 'events' || next === 'text') next = 'pretty';
  }
  if ((c.responseChanged || c.pinnedChanged) && c.comparing) next = 'diff';
  return next;
}

/** The view an answer opens on: a stream's text or its events, else Pretty. */
export function defaultView(offered: readonly ViewTab[]): ViewId {
  if (offered.some((t) => t.id === 'text')) return 'text';
  if (offered.some((t) => t.id === 'events')) return 'events';
  return 'pretty';
}

/**
 * The view shown: the selected one while this answer offers it, else the answer's default view.
 * The choice itself is kept, so the Contract view chosen on one answer
 * shows again on the next answer that has a contract, and an answer without one shows its body.
 */
export function effectiveView(selected: ViewId, offered: readonly ViewTab[]): ViewId {
  if (selected === 'table' && !offered.some((t) => t.id === 'table')) return 'pretty';
  return offered.some((t) => t.id === selected) ? selected : defaultView(offered);
}

/** The value of the first header of that name, any letter case; "" without one. */
export function headerValue(r: Pick<HttpResponse, 'headers'>, name: string): string {
  const lower = name.toLowerCase();
  for (const [k, v] of r.headers) if (k.toLowerCase() === lower) return v;
  return '';
}
