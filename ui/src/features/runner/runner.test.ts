import { describe, expect, it } from 'vitest';
import {
  confirmCount, contractLines, cut, exportName, fileName, footerText, iterationRow, iterationState, mergedExtracted,
  plannedIterations, resultKey, resultSummary, rowState, runCommand, startedIterations, wholeNumber, type RequestResult, type RunReport,
} from './model';
import { HOSTILE_WORDS, runStubbed } from '../../test/shell';

function result(over: Partial<RequestResult> = {}): RequestResult {
  return {
    iteration: 0, requestId: 'r', name: 'R', method: 'GET', url: 'http://h/', status: 200, timeMs: 12, error: null,
    assertions: [], extracted: {}, passed: true, response: null, ...over,
  };
}

function report(over: Partial<RunReport> = {}): RunReport {
  return {
    results: [], iterations: 1, data: [], passed: 0, failed: 0, assertionsPassed: 0, assertionsFailed: 0, totalMs: 0, variables: {},
    ...over,
  };
}

describe('runner panel rules', () => {
  it('plans iterations from the field, else the rows, else one', () => {
    expect(plannedIterations(0, 0)).toBe(1);
    expect(plannedIterations(0, 4)).toBe(4);
    expect(plannedIterations(2, 4)).toBe(2);
    expect(startedIterations(null, false, 3)).toBe(0);
    expect(startedIterations(null, true, 3)).toBe(4);
    expect(startedIterations(report({ iterations: 6 }), false, 3)).toBe(6);
  });

  it('counts the protected-environment question over the planned iterations', () => {
    expect(confirmCount(2, plannedIterations(0, 4), 'Shop')).toBe('8 requests from “Shop”');
    expect(confirmCount(1, 1, 'Shop')).toBe('1 request from “Shop”');
  });

  it('takes the whole part of typed numbers, never below 0', () => {
    expect(wholeNumber('2.7')).toBe(2);
    expect(wholeNumber('-3')).toBe(0);
    expect(wholeNumber('250.5')).toBe(250);
    expect(wholeNumber('')).toBe(0);
    expect(wholeNumber('abc')).toBe(0);
  });

  it('proposes export names from the collection name', () => {
    expect(exportName('Orders API / beta', 'html')).toBe('Orders-API-beta-report.html');
    expect(exportName('Orders API / beta', 'junit')).toBe('Orders-API-beta-junit.xml');
    expect(exportName('a_b.c-d', 'html')).toBe('a_b.c-d-report.html');
    expect(fileName('C:\\data\\rows.csv')).toBe('rows.csv');
    expect(fileName('/tmp/x/people.csv')).toBe('people.csv');
  });

  it('cuts long values with an ellipsis', () => {
    expect(cut('x'.repeat(100), 40)).toBe('x'.repeat(40) + '…');
    expect(cut('x'.repeat(100), 80)).toBe('x'.repeat(80) + '…');
    expect(cut('short', 40)).toBe('short');
  });

  it('summarises a row after its name', () => {
    expect(resultSummary(result())).toBe('200 · 12 ms');
    expect(resultSummary(result({ status: null, timeMs: null, error: 'down' }))).toBe('error · - ms');
    const checks = [{ assertion: {}, passed: true, actual: null, message: 'a' }, { assertion: {}, passed: false, actual: null, message: 'b' }];
    expect(resultSummary(result({ assertions: checks }))).toBe('200 · 12 ms · 1/2 checks');
    const contract = { spec: 'S', issues: [], errors: 2, warnings: 0, infos: 0 };
    expect(resultSummary(result({ contract }))).toBe('200 · 12 ms · 2 contract');
    expect(resultSummary(result({ contract: { ...contract, errors: 0 } }))).toBe('200 · 12 ms · contract ok');
  });

  it('lists contract errors and warnings, not infos, with their counts', () => {
    const r = result({
      contract: {
        spec: 'S', errors: 1, warnings: 1, infos: 1,
        issues: [
          { path: '$.id', severity: 'error', message: 'expected integer', count: 3 },
          { path: '', severity: 'warning', message: 'undocumented status' },
          { path: '$', severity: 'info', message: 'fine' },
          // The severity travels beside the text: a warning whose words start like an error stays one.
          { path: '', severity: 'warning', message: '✗ looks like an error' },
        ],
      },
    });
    expect(contractLines(r)).toEqual([
      { severity: 'error', text: '✗ contract: $.id expected integer (3×)' },
      { severity: 'warning', text: '! contract: undocumented status' },
      { severity: 'warning', text: '! contract: ✗ looks like an error' },
    ]);
  });

  it('gives each iteration and row its state', () => {
    const results = new Map([
      [resultKey(0, 'a'), result({ requestId: 'a' })],
      [resultKey(1, 'a'), result({ requestId: 'a', iteration: 1, passed: false })],
    ]);
    expect(iterationState(results, 0, true, 2)).toBe('pass');
    expect(iterationState(results, 1, true, 2)).toBe('fail');
    expect(iterationState(results, 2, true, 2)).toBe('wait');
    expect(iterationState(results, 2, false, 2)).toBe('idle');
    expect(rowState(undefined, true, true, 2, 2)).toBe('wait');
    expect(rowState(undefined, true, false, 2, 2)).toBe('idle');
    expect(rowState(undefined, true, true, 1, 2)).toBe('idle');
    expect(rowState(result({ passed: false }), true, true, 1, 2)).toBe('fail');
  });

  it('shows the row an iteration used: the report once ended, else row i or the last', () => {
    const rows = [{ u: 'a' }, { u: 'b' }];
    expect(iterationRow(null, rows, 1)).toEqual({ u: 'b' });
    expect(iterationRow(null, rows, 5)).toEqual({ u: 'b' });
    expect(iterationRow(null, [], 0)).toBeNull();
    expect(iterationRow(report({ data: [{ u: 'z' }] }), rows, 0)).toEqual({ u: 'z' });
  });

  it('merges extracted values, a later one winning', () => {
    expect(mergedExtracted([result({ extracted: { t: '1', a: 'x' } }), result({ extracted: { t: '2' } })])).toEqual({ t: '2', a: 'x' });
  });

  it('writes the footer from the report, else the hint', () => {
    const failed = report({ iterations: 1, passed: 0, failed: 1, totalMs: 30 });
    expect(footerText(failed, null, 1, false)).toEqual({ text: '0 passed, 1 failed · 0/0 checks · 30 ms', tone: 'fail' });
    const many = report({ iterations: 3, passed: 6, assertionsPassed: 4, assertionsFailed: 1, totalMs: 9 });
    expect(footerText(many, 'Prod', 3, true).text).toBe('3 iterations · 6 passed, 0 failed · 4/5 checks · 9 ms');
    expect(footerText(null, 'Prod', 4, true)).toEqual({ text: "Environment: Prod · 4 iterations, each data row's columns are variables", tone: 'muted' });
    expect(footerText(null, null, 1, false).text).toBe('No environment · values extracted by one request are used by the next');
  });
});

describe('command line for CI', () => {
  const base = { folder: '/work/shop', contract: null, checkContract: true, environmentActive: false, dataPath: null, iterations: 0 };
  const tail = ' --reporter junit --out molvek-reports';
  it.each([
    ['a folder', {}, 'molvek run /work/shop'],
    ['no folder', { folder: null }, 'molvek run path/to/collection'],
    ['a path to quote', { folder: 'C:\\my "shop"' }, `molvek run 'C:\\my "shop"'`],
    ['an environment', { environmentActive: true }, 'molvek run /work/shop --env path/to/variables-file'],
    ['a data file', { dataPath: '/d/users.csv' }, 'molvek run /work/shop --data /d/users.csv'],
    ['iterations', { iterations: 3 }, 'molvek run /work/shop -n 3'],
    ['a contract checked from a folder', { contract: 'openapi.yaml' }, 'molvek run /work/shop'],
    ['a contract not checked', { contract: 'openapi.yaml', checkContract: false }, 'molvek run /work/shop --no-contract'],
    ['a contract checked without a folder', { folder: null, contract: 'https://x/o.json' }, 'molvek run path/to/collection --contract https://x/o.json'],
    ['a contract not checked without a folder', { folder: null, contract: 'o.json', checkContract: false }, 'molvek run path/to/collection --no-contract'],
    ['the check off and no contract', { checkContract: false }, 'molvek run /work/shop'],
    [
      'everything',
      { environmentActive: true, dataPath: '/d/u.json', iterations: 2, contract: 'o.yaml', checkContract: false },
      'molvek run /work/shop --env path/to/variables-file --data /d/u.json -n 2 --no-contract',
    ],
  ])('with %s', (_, over, head) => {
    expect(runCommand({ ...base, ...over })).toBe(head + tail);
  });
});

describe('the command line pasted into a shell', () => {
  const base = { folder: '/work/shop', contract: null, checkContract: true, environmentActive: false, dataPath: null, iterations: 0 };
  const tail = ['--reporter', 'junit', '--out', 'molvek-reports'];
  it.each(HOSTILE_WORDS)('passes %j as one word and runs nothing else', (word) => {
    const folder = runStubbed('molvek', runCommand({ ...base, folder: `/srv/${word}` }));
    expect(folder).toEqual({ args: ['run', `/srv/${word}`, ...tail], created: [] });
    const data = runStubbed('molvek', runCommand({ ...base, dataPath: word, iterations: 2 }));
    expect(data).toEqual({ args: ['run', '/work/shop', '--data', word, '-n', '2', ...tail], created: [] });
    const contract = runStubbed('molvek', runCommand({ ...base, folder: null, contract: word }).replace('path/to/collection', 'c.json'));
    expect(contract).toEqual({ args: ['run', 'c.json', '--contract', word, ...tail], created: [] });
  });
  // Pasted unedited, the placeholders are words: "<x y>" would be redirections.
  it('leaves its placeholders as plain words', () => {
    const out = runStubbed('molvek', runCommand({ ...base, folder: null, environmentActive: true }));
    expect(out).toEqual({ args: ['run', 'path/to/collection', '--env', 'path/to/variables-file', ...tail], created: [] });
  });
});
