// The records of the leak scanner as the page receives them, and the scan's purpose.
import type { LeakFinding, LeakScope, TextFinding } from '../../model/leaks';
export type { FieldRef, LeakFinding, Severity, TextFinding } from '../../model/leaks';
import type { Json } from '../../model/types';

export type Finding = LeakFinding | TextFinding;

export const isCollectionFinding = (f: Finding): f is LeakFinding => 'field' in f;

/** What the scanned collection is about to become. */
export type Scope = LeakScope;

/** The scanner's answer read defensively: anything but a list of objects with an id is nothing. */
export function readFindings<F extends Finding>(answer: Json | unknown): F[] {
  if (!Array.isArray(answer)) throw new Error('The scanner answered something other than a list of findings.');
  return answer.filter((f): f is F => typeof f === 'object' && f !== null && typeof (f as { id?: unknown }).id === 'string');
}
