import { describe, expect, it } from 'vitest';
import type { Assertion, Extraction } from '../../model/types';
import type { SuggestedExtraction, SuggestedTest } from './types';
import { addLabel, addedNotice, allTests, chosen, defaultTicks, describeAssertion, isDuplicateExtraction, isDuplicateTest, shortened, testTag } from './selection';

const test = (a: Assertion, passed = true, actual: string | null = 'x'): SuggestedTest => ({ assertion: a, reason: 'r', passed, actual, message: 'm' });
const variable = (variable: string, value: string | null = 'v'): SuggestedExtraction => ({ extraction: { variable, source: 'body', path: '$.id', enabled: true }, reason: 'r', value });

describe('duplicates', () => {
  const existing: Assertion[] = [{ source: 'body', path: ' $.id ', op: 'eq', expected: ' 7 ' }, { path: '$.name', op: 'exists' }];
  it.each([
    [{ source: 'body', path: '$.id', op: 'eq', expected: '7' }, true],
    [{ source: 'body', path: '$.id', op: 'eq', expected: '8' }, false],
    [{ source: 'body', path: '$.id', op: 'ne', expected: '7' }, false],
    [{ source: 'header', path: '$.id', op: 'eq', expected: '7' }, false],
    [{ source: 'body', path: '$.name', op: 'exists', expected: '' }, true], // a missing source is "body"
  ] as [Assertion, boolean][])('%j on the request: %s', (a, dup) => expect(isDuplicateTest(test(a), existing)).toBe(dup));

  it('an extraction repeats a trimmed variable name', () => {
    const saved: Extraction[] = [{ variable: ' token ', path: '$.other' }];
    expect(isDuplicateExtraction(variable('token'), saved)).toBe(true);
    expect(isDuplicateExtraction(variable('tokens'), saved)).toBe(false);
  });
});

describe('ticks', () => {
  const tests = [
    test({ source: 'status', path: '', op: 'eq', expected: '200' }),
    test({ source: 'body', path: '$.a', op: 'exists', expected: '' }, false, null),
    test({ source: 'body', path: '$.b', op: 'exists', expected: '' }),
  ];
  const on = [{ source: 'body', path: '$.b', op: 'exists', expected: '' } as Assertion];
  const extract = [variable('id'), variable('gone', null), variable('token')];

  it('ticks passing new tests and found new values when data arrives', () => {
    const t = defaultTicks(tests, extract, on, [{ variable: 'token' }]);
    expect([...t.tests]).toEqual([0]);
    expect([...t.extract]).toEqual([0]);
  });
  it('"All" ticks every test that is not on the request, failing ones too', () => {
    expect([...allTests(tests, on)]).toEqual([0, 1]);
  });
  it('adds the ticked ones enabled, in order', () => {
    const pick = chosen(tests, extract, { tests: new Set([1, 0]), extract: new Set([2]) });
    expect(pick.assertions.map((a) => a.path)).toEqual(['', '$.a']);
    expect(pick.assertions.every((a) => a.enabled === true)).toBe(true);
    expect(pick.extract).toEqual([{ variable: 'token', source: 'body', path: '$.id', enabled: true }]);
  });
});

describe('texts', () => {
  it.each([
    [0, 0, 'Add tests'],
    [0, 1, 'Add 0 tests + 1 variable'],
    [1, 0, 'Add 1 test'],
    [3, 2, 'Add 3 tests + 2 variables'],
  ])('%i tests and %i variables ticked: %s', (t, v, label) => expect(addLabel(t, v)).toBe(label));

  it('the notice after adding', () => {
    expect(addedNotice(2, 0)).toBe("Added 2 tests. They run on every send; edit them in the request's Tests tab.");
    expect(addedNotice(1, 1)).toBe("Added 1 test and 1 variable. They run on every send; edit them in the request's Tests tab.");
  });

  it('shortens to 28 characters, counting characters', () => {
    expect(shortened('a'.repeat(28))).toBe('a'.repeat(28));
    expect(shortened('a'.repeat(29))).toBe(`${'a'.repeat(28)}…`);
    expect(shortened('é'.repeat(29))).toBe(`${'é'.repeat(28)}…`);
  });

  it.each([
    [{ op: 'exists' }, true, '17', 'now 17'],
    [{ op: 'eq' }, true, '17', ''],
    [{ op: 'exists' }, true, '[1,2]', ''],
    [{ op: 'exists' }, true, '{"a":1}', ''],
    [{ op: 'exists' }, false, null, 'not found'],
    [{ op: 'eq' }, false, 'x'.repeat(30), `got ${'x'.repeat(28)}…`],
  ] as [Assertion, boolean, string | null, string][])('tag of %j passed %s with %s', (a, passed, actual, tag) =>
    expect(testTag(test({ ...a, path: '$.a' }, passed, actual))).toBe(tag),
  );

  it.each([
    [{ source: 'status', op: 'eq', expected: '200' }, 'status == 200'],
    [{ source: 'time', op: 'lt', expected: '500' }, 'time (ms) < 500'],
    [{ source: 'header', path: 'content-type', op: 'contains', expected: 'json' }, 'header content-type contains json'],
    [{ path: '  ', op: 'exists' }, 'body exists'],
    [{ path: '$.a', op: 'notExists' }, '$.a does not exist'],
    [{ path: '$.a', op: 'notContains', expected: 'x' }, '$.a does not contain x'],
  ] as [Assertion, string][])('describes %j', (a, text) => expect(describeAssertion(a)).toBe(text));
});
