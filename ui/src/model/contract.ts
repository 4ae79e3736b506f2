// What the contract commands answer: a collection's spec status and its drift.

export interface Endpoint {
  method: string;
  path: string;
  operationId?: string;
  summary?: string;
}

export interface DriftChange {
  method: string;
  path: string;
  message: string;
  breaking: boolean;
}

export interface Drift {
  from: string;
  to: string;
  added: Endpoint[];
  removed: Endpoint[];
  changes: DriftChange[];
  breaking: number;
}

export interface AffectedRequest {
  requestId: string;
  name: string;
  method: string;
  path: string;
  removed: boolean;
  breaking: boolean;
}

export interface ContractStatus {
  spec: string;
  endpoints: number;
  uncovered: Endpoint[];
  drift: Drift | null;
  affected: AffectedRequest[];
  acceptedAtMs: number;
}
