import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { cellText, cellValue, findSources, inferColumns, MISSING, rowsOf, selectionPath, type TableRow } from './model';
import { childPath, lastSegment, parsePath, valueAtPath } from './paths';
import { compileFilter, filterRows, KEY_COLUMN, sortRows } from './query';
import { columnStats } from './stats';
import { toCsv } from './csv';
import { variableName } from './variableName';

describe('childPath', () => {
  it.each([
    ['name', '$.name'],
    ['_a$-1', '$._a$-1'],
    ['x-request-id', '$.x-request-id'],
    ['$', "$['$']"],
    ['$id', '$.$id'],
    ['first name', "$['first name']"],
    ['a.b', "$['a.b']"],
    ['1st', "$['1st']"],
    ['', "$['']"],
    ["it's", "$['it\\'s']"],
    ['back\\slash', "$['back\\\\slash']"],
    ['ends\\', "$['ends\\\\']"],
    ['a[0]', "$['a[0]']"],
    ['é', "$['é']"],
  ])('%j gives %s', (key, path) => {
    expect(childPath('$', key)).toBe(path);
  });
});

describe('valueAtPath', () => {
  const awkward = ["it's", 'a.b', 'a[0]', "]'", 'x"y', 'ends\\', "\\'", '$', '', ' ', '0', '-1', "['a']", '..', 'ü'];

  it.each(awkward)('round-trips the key %j through childPath', (key) => {
    const doc = { outer: { [key]: { inner: [10, { [key]: 'found' }] } } };
    const path = childPath(`${childPath(childPath('$', 'outer'), key)}.inner[1]`, key);
    expect(valueAtPath(doc, path)).toBe('found');
  });

  const doc = { a: { b: [1, 2, 3], '7': 'seven', 'x y': null }, list: [{ id: 1 }, { id: 2 }] };
  it.each<[string, unknown]>([
    ['$', doc],
    ['', doc],
    ['$.a.b[0]', 1],
    ['$.a.b[-1]', 3],
    ['$.a.b[ 1 ]', 2],
    ['$.a.b[3]', undefined],
    ['$.a.b[-4]', undefined],
    ['$.a[7]', 'seven'],
    ["$.a['7']", 'seven'],
    ['$.a["x y"]', null],
    ["$['a']['b'][2]", 3],
    ['$.list[1].id', 2],
    ['$.list.id', undefined],
    ['$.a.b.length', undefined],
    ['$.a.toString', undefined],
    ['$.missing', undefined],
    ['$..a', undefined],
    ['$.', undefined],
    ['$.a[', undefined],
    ["$['a'", undefined],
    ["$['a'x]", undefined],
    ['$[x]', undefined],
    ['$[1.5]', undefined],
    ['$a', undefined],
  ])('%s', (path, expected) => {
    expect(valueAtPath(doc, path)).toEqual(expected);
  });

  it('reads a key that holds a backslash written by hand with double quotes', () => {
    expect(parsePath('$["a\\"b"]')).toEqual(['a"b']);
  });
});

describe('lastSegment', () => {
  it.each([
    ['$.data.items', 'items'],
    ['$.data[3]', '[3]'],
    ["$.data['a.b']", "['a.b']"],
    ["$['x[1]'].y", 'y'],
    ["$['it\\'s']", "['it\\'s']"],
  ])('%s → %s', (path, crumb) => expect(lastSegment(path)).toBe(crumb));
});

describe('findSources', () => {
  it('offers lists largest first, then the root object, and skips lists in lists', () => {
    const doc = { data: { items: [1, 2] }, tags: ['a', 'b', 'c'], grid: [[1], [2]] };
    expect(findSources(doc)).toEqual([
      { path: '$.tags', count: 3, kind: 'array' },
      { path: '$.grid', count: 2, kind: 'array' },
      { path: '$.data.items', count: 2, kind: 'array' },
      { path: '$', count: 3, kind: 'object' },
    ]);
  });

  it('finds a list four members deep, not five', () => {
    expect(findSources({ a: { b: { c: { d: [1] } } } }).map((s) => s.path)).toEqual(['$.a.b.c.d', '$']);
    expect(findSources({ a: { b: { c: { d: { e: [1] } } } } }).map((s) => s.path)).toEqual(['$']);
  });

  it.each<[string, unknown, string[]]>([
    ['an empty list', [], []],
    ['an empty object', {}, ['$']],
    ['a scalar', 42, []],
    ['null', null, []],
    ['a list at the root', [1, 2], ['$']],
  ])('%s', (_name, doc, paths) => {
    expect(findSources(doc).map((s) => s.path)).toEqual(paths);
  });
});

describe('columns', () => {
  it('types a column by its most frequent type and flattens down to three keys', () => {
    const rows = rowsOf([
      { a: 1, b: null, user: { address: { geo: { lat: 1 } } } },
      { a: 'x', b: null },
      { a: 'y', b: null, e: {} },
    ]);
    expect(inferColumns(rows)).toEqual([
      { keys: ['a'], label: 'a', type: 'string' },
      { keys: ['b'], label: 'b', type: 'null' },
      { keys: ['user', 'address', 'geo'], label: 'user.address.geo', type: 'object' },
      { keys: ['e'], label: 'e', type: 'object' },
    ]);
  });

  it('gives rows of scalars one column "value" and a tie the type met first', () => {
    expect(inferColumns(rowsOf(['a', 1]))).toEqual([{ keys: [], label: 'value', type: 'string' }]);
  });

  it('reads a cell as missing where a step meets anything but a plain object', () => {
    const [row] = rowsOf([{ a: [1], b: 'x' }]);
    expect(cellValue(row, { keys: ['a', '0'], label: 'a.0', type: 'number' })).toBe(MISSING);
    expect(cellValue(row, { keys: ['toString'], label: 'toString', type: 'string' })).toBe(MISSING);
    expect(cellText(MISSING)).toBe('');
    expect(cellText({ k: [1] })).toBe('{"k":[1]}');
  });

  it('makes paths of object rows and nested keys that read back', () => {
    const doc = { "it's": { 'a.b': { c: 5 } } };
    const rows = rowsOf(doc);
    const path = selectionPath('$', rows[0], { keys: ['a.b', 'c'], label: 'a.b.c', type: 'number' });
    expect(path).toBe("$['it\\'s']['a.b'].c");
    expect(valueAtPath(doc, path)).toBe(5);
  });
});

const cell = (v: unknown): TableRow => ({ index: 0, value: { c: v } });
const C = [{ keys: ['c'], label: 'c', type: 'string' as const }];
const passes = (filter: string, v: unknown) => compileFilter(filter)(v === MISSING ? MISSING : v);

describe('filter grammar', () => {
  it.each<[string, unknown, boolean]>([
    ['', 'anything', true],
    ['   ', MISSING, true],
    ['>10', 11, true],
    ['>10', 10, false],
    ['>10', '12', true],
    ['>10', MISSING, false],
    ['>10', null, false],
    ['>10', 'abc', false],
    ['>10', '', false],
    ['> 10', 11, true],
    ['>=10', 10, true],
    ['<=10', 10, true],
    ['<5', -1, true],
    ['<5', true, false],
    ['>x', 100, false],
    ['=abc', 'ABC', true],
    ['=abc', 'abcd', false],
    ['=10', 10, true],
    ['=10', '10.0', true],
    ['=10', 11, false],
    ['=true', true, true],
    ['=null', null, true],
    ['=', '', true],
    ['=', MISSING, true],
    ['!=10', 10, false],
    ['!=10', 'x', true],
    ['!=abc', 'ABC', false],
    ['!x', 'abc', true],
    ['!x', 'XYZ', false],
    ['!x', MISSING, true],
    ['empty', null, true],
    ['empty', MISSING, true],
    ['empty', '', true],
    ['empty', [], true],
    ['empty', {}, true],
    ['empty', 0, false],
    ['EMPTY', ' ', false],
    ['!empty', null, false],
    ['!empty', 'x', true],
    ['ab', 'xABy', true],
    ['ab', 'xy', false],
    ['ab', MISSING, false],
    ['"a"', { a: 1 }, true],
  ])('%j on %j: %s', (filter, v, expected) => {
    expect(passes(filter, v)).toBe(expected);
  });

  it('combines the search, the key filter and hidden columns', () => {
    const rows = rowsOf({ alpha: { n: 1, s: 'Red' }, beta: { n: 20, s: 'blue' }, gamma: { n: 30 } });
    const columns = inferColumns(rows);
    const keys = (search: string, filters: Record<string, string>) =>
      filterRows(rows, columns, search, filters).map((r) => r.key);
    expect(keys('RED', {})).toEqual(['alpha']);
    expect(keys('gam', {})).toEqual(['gamma']);
    expect(keys('', { n: '>10' })).toEqual(['beta', 'gamma']);
    expect(keys('', { [KEY_COLUMN]: '!a' })).toEqual([]);
    expect(keys('', { [KEY_COLUMN]: '=beta', n: '>5' })).toEqual(['beta']);
    expect(keys('', { s: 'empty' })).toEqual(['gamma']);
    // A list row's index is not searched; its key filter tests the index.
    const list = rowsOf(['a', 'b', 'c']);
    const listCols = inferColumns(list);
    expect(filterRows(list, listCols, '1', {}).length).toBe(0);
    expect(filterRows(list, listCols, '', { [KEY_COLUMN]: '>=1' }).map((r) => r.value)).toEqual(['b', 'c']);
  });
});

describe('sort', () => {
  const values = (vs: unknown[], direction: 'asc' | 'desc') =>
    sortRows(vs.map((v, index) => (v === MISSING ? { index, value: {} } : { index, value: { c: v } })), C, { column: 'c', direction }).map(
      (r) => ('c' in (r.value as object) ? (r.value as { c: unknown }).c : 'missing'),
    );

  it.each<[string, unknown[], unknown[], unknown[]]>([
    ['numbers', [3, null, 1, MISSING, 2], [1, 2, 3, null, 'missing'], [3, 2, 1, null, 'missing']],
    ['missing before null keeps its place', [MISSING, 'b', null, 'a'], ['a', 'b', 'missing', null], ['b', 'a', 'missing', null]],
    ['natural text', ['item10', 'item2', 'Item1'], ['Item1', 'item2', 'item10'], ['item10', 'item2', 'Item1']],
    ['accents and case', ['b', 'Á', 'a'], ['Á', 'a', 'b'], ['b', 'Á', 'a']],
    ['booleans', [true, false, true], [false, true, true], [true, true, false]],
    ['lists by length', [[1, 2], [1], []], [[], [1], [1, 2]], [[1, 2], [1], []]],
  ])('%s', (_name, input, asc, desc) => {
    expect(values(input, 'asc')).toEqual(asc);
    expect(values(input, 'desc')).toEqual(desc);
  });

  it('keeps equal values in their order in both directions', () => {
    const rows = ['x', 'y', 'z'].map((id, index) => ({ index, value: { c: 1, id } }));
    const ids = (direction: 'asc' | 'desc') => sortRows(rows, C, { column: 'c', direction }).map((r) => (r.value as { id: string }).id);
    expect(ids('asc')).toEqual(['x', 'y', 'z']);
    expect(ids('desc')).toEqual(['x', 'y', 'z']);
  });

  it('sorts the key column by key, and list rows by index', () => {
    const keyed = rowsOf({ b: 1, a10: 2, a9: 3 });
    expect(sortRows(keyed, [], { column: KEY_COLUMN, direction: 'asc' }).map((r) => r.key)).toEqual(['a9', 'a10', 'b']);
    const list = rowsOf(['x', 'y']);
    expect(sortRows(list, [], { column: KEY_COLUMN, direction: 'desc' }).map((r) => r.index)).toEqual([1, 0]);
  });
});

describe('statistics', () => {
  it('shows the numbers only when any value is a number, and counts strings as filled', () => {
    const rows = [1, 'x', 4, null, MISSING].map((v, i) => (v === MISSING ? { index: i, value: {} } : cell(v)));
    expect(columnStats(rows, C[0])).toEqual({ numbers: { min: 1, avg: 2.5, max: 4, sum: 5 }, top: [], filled: 3, rows: 5 });
  });

  it('lists the four most frequent scalars, ties in first-met order', () => {
    const rows = ['b', 'a', 'a', 'c', 'd', 'e', 'b', true, [1], { x: 1 }, null].map(cell);
    const s = columnStats(rows, C[0]);
    expect(s.numbers).toBeNull();
    expect(s.top).toEqual([
      { text: 'b', count: 2 },
      { text: 'a', count: 2 },
      { text: 'c', count: 1 },
      { text: 'd', count: 1 },
    ]);
    expect(s.filled).toBe(10);
  });
});

describe('variable names', () => {
  it.each<[string[], string | undefined, string]>([
    [['user', 'first_name'], undefined, 'userFirstName'],
    [['userId'], undefined, 'userId'],
    [['HTTPStatus'], undefined, 'httpstatus'],
    [['access-token'], undefined, 'accessToken'],
    [['123'], undefined, 'v123'],
    [['2fa code'], undefined, 'v2faCode'],
    [[], 'Total Count', 'totalCount'],
    [[], undefined, 'value'],
    [['__'], undefined, 'v'],
    [['ünïcode name'], undefined, 'nCodeName'],
    [['data', 'ITEMS'], undefined, 'dataItems'],
  ])('%j %j → %s', (keys, rowKey, name) => {
    expect(variableName(keys, rowKey)).toBe(name);
  });
});

describe('CSV', () => {
  const python = `import csv, json, sys\nprint(json.dumps(list(csv.reader(sys.stdin, strict=True))))`;
  const readBack = (text: string): string[][] => {
    const out = spawnSync('python3', ['-S', '-c', python], { input: text, encoding: 'utf8' });
    expect(out.status, out.stderr).toBe(0);
    return JSON.parse(out.stdout);
  };

  // A busy machine can take seconds to start the interpreter.
  it("reads back with Python's csv module, the key column first", { timeout: 30000 }, () => {
    const doc = {
      'k,1': { text: 'a,b', quote: 'say "hi"', lines: 'one\ntwo', cr: 'x\ry', n: 1.5, o: { z: [1] } },
      'k"2': { text: '', n: null },
    };
    const rows = rowsOf(doc);
    const columns = inferColumns(rows);
    const text = toCsv(rows, columns, true);
    expect(text.split('\n')[0]).toBe('key,text,quote,lines,cr,n,o.z');
    expect(readBack(text)).toEqual([
      ['key', 'text', 'quote', 'lines', 'cr', 'n', 'o.z'],
      ['k,1', 'a,b', 'say "hi"', 'one\ntwo', 'x\ry', '1.5', '[1]'],
      ['k"2', '', '', '', '', 'null', ''],
    ]);
  });

  it('writes list rows without a key column', () => {
    const rows = rowsOf([{ a: 1 }, { a: 'x' }]);
    expect(toCsv(rows, inferColumns(rows), false)).toBe('a\n1\nx');
  });
});
