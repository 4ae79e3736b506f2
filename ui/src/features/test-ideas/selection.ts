// The selection rules of the Test ideas panel: what counts as already on the request, what is
// ticked when suggestions arrive, and the texts of the rows, the button and the notice. Pure.
import type { Assertion, Extraction } from '../../model/types';
import type { SuggestedExtraction, SuggestedTest } from './types';

const trimmed = (s: string | undefined) => (s ?? '').trim();
const sourceOf = (s: string | undefined) => s ?? 'body';

/** The request already has an assertion with this source, trimmed path, operator and trimmed expected value. */
export function isDuplicateTest(test: SuggestedTest, existing: readonly Assertion[]): boolean {
  const a = test.assertion;
  return existing.some(
    (e) => sourceOf(e.source) === sourceOf(a.source) && trimmed(e.path) === trimmed(a.path) && e.op === a.op && trimmed(e.expected) === trimmed(a.expected),
  );
}

/** The request already saves a variable of this trimmed name. */
export function isDuplicateExtraction(x: SuggestedExtraction, existing: readonly Extraction[]): boolean {
  return existing.some((e) => trimmed(e.variable) === trimmed(x.extraction.variable));
}

export interface Ticks {
  tests: ReadonlySet<number>;
  extract: ReadonlySet<number>;
}

/** What is ticked when suggestions arrive: passing tests and found values that are not on the request yet. */
export function defaultTicks(tests: readonly SuggestedTest[], extract: readonly SuggestedExtraction[], assertions: readonly Assertion[], extractions: readonly Extraction[]): Ticks {
  return {
    tests: new Set(tests.flatMap((t, i) => (t.passed && !isDuplicateTest(t, assertions) ? [i] : []))),
    extract: new Set(extract.flatMap((x, i) => (x.value !== null && x.value !== undefined && !isDuplicateExtraction(x, extractions) ? [i] : []))),
  };
}

/** "All": every test that is not a duplicate. */
export function allTests(tests: readonly SuggestedTest[], assertions: readonly Assertion[]): Set<number> {
  return new Set(tests.flatMap((t, i) => (isDuplicateTest(t, assertions) ? [] : [i])));
}

/** "1 test", "0 tests", "2 variables". */
export function counted(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function addLabel(tests: number, variables: number): string {
  const head = tests + variables > 0 ? `Add ${counted(tests, 'test')}` : 'Add tests';
  return variables > 0 ? `${head} + ${counted(variables, 'variable')}` : head;
}

export function addedNotice(tests: number, variables: number): string {
  const vars = variables > 0 ? ` and ${counted(variables, 'variable')}` : '';
  return `Added ${counted(tests, 'test')}${vars}. They run on every send; edit them in the request's Tests tab.`;
}

/** The first 28 characters and "…" when longer. */
export function shortened(value: string): string {
  const chars = Array.from(value);
  return chars.length > 28 ? `${chars.slice(0, 28).join('')}…` : value;
}

/** The tag of a test row: what the value is now, or why it fails. */
export function testTag(t: SuggestedTest): string {
  const actual = t.actual ?? null;
  if (!t.passed) return actual === null ? 'not found' : `got ${shortened(actual)}`;
  if (actual === null || t.assertion.op === 'eq' || actual.startsWith('[') || actual.startsWith('{')) return '';
  return `now ${shortened(actual)}`;
}

const OP_WORDS: Record<string, string> = {
  eq: '==', ne: '!=', lt: '<', lte: '<=', gt: '>', gte: '>=', contains: 'contains', notContains: 'does not contain', matches: 'matches',
};

/** The readable form of an assertion, as the core's checks write it, from the path as stored. */
export function describeAssertion(a: Assertion): string {
  const source = sourceOf(a.source);
  const path = a.path ?? '';
  const subject =
    source === 'header' ? `header ${path}` : source === 'status' ? 'status' : source === 'time' ? 'time (ms)' : path.trim() === '' ? 'body' : path;
  if (a.op === 'exists') return `${subject} exists`;
  if (a.op === 'notExists') return `${subject} does not exist`;
  return `${subject} ${OP_WORDS[a.op] ?? a.op} ${a.expected ?? ''}`;
}

/** The assertions and extractions to add, each enabled, in the suggestions' order. */
export function chosen(tests: readonly SuggestedTest[], extract: readonly SuggestedExtraction[], ticks: Ticks): { assertions: Assertion[]; extract: Extraction[] } {
  return {
    assertions: tests.filter((_, i) => ticks.tests.has(i)).map((t) => ({ ...t.assertion, enabled: true })),
    extract: extract.filter((_, i) => ticks.extract.has(i)).map((x) => ({ ...x.extraction, enabled: true })),
  };
}
