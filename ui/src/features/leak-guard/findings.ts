// The records of the leak scanner as the page receives them, and the scan's purpose.
import type { LeakScope } from '../../ipc/commands';
import type { Json } from '../../model/types';

export type Severity = 'high' | 'medium';

/** Where a collection finding's value sits in its owner, as the core names it. */
export type FieldRef =
  | { kind: 'url' | 'body' | 'graphqlVariables' | 'grpc' | 'description' }
  | { kind: 'param' | 'header' | 'form' | 'exampleBody' | 'exampleRequestBody'; index: number }
  | { kind: 'auth'; name: string }
  | { kind: 'exampleHeader'; index: number; header: number };

/** A finding of a collection scan: it carries its owner, place, field and the value itself. */
export interface LeakFinding {
  id: string;
  rule: string;
  label: string;
  severity: Severity;
  ownerKind: 'request' | 'folder' | 'collection';
  ownerId: string;
  ownerName: string;
  place: string;
  field: FieldRef;
  masked: string;
  value: string;
}

/** A finding of a free-text scan: no owner and no value, only the masked preview. */
export interface TextFinding {
  id: string;
  rule: string;
  label: string;
  severity: Severity;
  masked: string;
}

export type Finding = LeakFinding | TextFinding;

export const isCollectionFinding = (f: Finding): f is LeakFinding => 'field' in f;

/** What the scanned collection is about to become. */
export type Scope = LeakScope;

/** The scanner's answer read defensively: anything but a list of objects with an id is nothing. */
export function readFindings<F extends Finding>(answer: Json | unknown): F[] {
  if (!Array.isArray(answer)) throw new Error('The scanner answered something other than a list of findings.');
  return answer.filter((f): f is F => typeof f === 'object' && f !== null && typeof (f as { id?: unknown }).id === 'string');
}
