// The collection runner's records: its options, one result per request and iteration, the
// report, and a data file's rows.
import type { JsonObject, SendOptions } from './types';

export interface AssertionResult {
  assertion: JsonObject;
  passed: boolean;
  actual: string | null;
  message: string;
}

export interface ContractIssue {
  path: string;
  severity: 'error' | 'warning' | 'info';
  message: string;
  count?: number;
}

export interface RequestResult {
  iteration: number;
  requestId: string;
  name: string;
  method: string;
  url: string;
  status: number | null;
  timeMs: number | null;
  error: string | null;
  assertions: AssertionResult[];
  extracted: Record<string, string>;
  passed: boolean;
  response: unknown;
  contract?: { spec: string; issues: ContractIssue[]; errors: number; warnings: number; infos: number };
}

export interface RunReport {
  results: RequestResult[];
  iterations: number;
  data: Record<string, string>[];
  passed: number;
  failed: number;
  assertionsPassed: number;
  assertionsFailed: number;
  totalMs: number;
  variables: Record<string, string>;
  /** What the requests' auths sent as secrets; the reports hide these too. */
  authSecrets?: string[];
}

/** A data file read by the core: every value a text. */
export interface DataTable {
  columns: string[];
  rows: Record<string, string>[];
}

/** A data file chosen for a run. */
export interface DataFile extends DataTable {
  path: string;
}

export interface RunOptions {
  send: SendOptions;
  bail: boolean;
  delayMs: number;
  keepResponses: boolean;
}
