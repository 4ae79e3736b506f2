// The row rules of the Vars and Tests tabs: the choices offered, the rows the buttons add and
// which fields take typing. Pure, so the editor's behaviour is tested as tables.
import type { Assertion, AssertionOp, Extraction, ValueSource } from '../../model/types';

export const SOURCE_CHOICES: readonly { value: ValueSource; label: string }[] = [
  { value: 'body', label: 'Body (JSON path)' },
  { value: 'header', label: 'Header' },
  { value: 'status', label: 'Status' },
  { value: 'time', label: 'Time (ms)' },
];

export const OP_CHOICES: readonly { value: AssertionOp; label: string }[] = [
  { value: 'eq', label: 'equals' },
  { value: 'ne', label: 'not equals' },
  { value: 'lt', label: '<' },
  { value: 'lte', label: '≤' },
  { value: 'gt', label: '>' },
  { value: 'gte', label: '≥' },
  { value: 'contains', label: 'contains' },
  { value: 'notContains', label: 'not contains' },
  { value: 'exists', label: 'exists' },
  { value: 'notExists', label: 'not exists' },
  { value: 'matches', label: 'matches (* ?)' },
];

export const newVariableRow = (): Extraction => ({ variable: '', source: 'body', path: '$.', enabled: true });
export const newStatusCheck = (): Assertion => ({ source: 'status', path: '', op: 'eq', expected: '200', enabled: true });
export const newBodyCheck = (): Assertion => ({ source: 'body', path: '$.', op: 'exists', expected: '', enabled: true });
export const newTimeLimit = (): Assertion => ({ source: 'time', path: '', op: 'lt', expected: '1000', enabled: true });

/** The path takes typing for body and header reads only; other sources ignore it but keep it. */
export function pathEditable(source: ValueSource | undefined): boolean {
  return (source ?? 'body') === 'body' || source === 'header';
}

export function pathPlaceholder(source: ValueSource | undefined): string {
  const s = source ?? 'body';
  return s === 'body' ? '$.data.id' : s === 'header' ? 'Header name' : '';
}

/** The expected value takes typing unless the operator needs none. */
export function expectedEditable(op: AssertionOp): boolean {
  return op !== 'exists' && op !== 'notExists';
}

/** The list with row `index` replaced by `row`. */
export function replaced<T>(rows: readonly T[], index: number, row: T): T[] {
  return rows.map((r, i) => (i === index ? row : r));
}

/** The list without row `index`. */
export function removed<T>(rows: readonly T[], index: number): T[] {
  return rows.filter((_, i) => i !== index);
}
