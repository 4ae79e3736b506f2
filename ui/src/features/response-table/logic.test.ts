import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { cellText, cellValue, findSources, inferColumns, MISSING, rowsOf, selectionPath, type TableRow } from './model';
import { childPath, lastSegment, parsePath, valueAtPath } from './paths';
import { compareValues, compileFilter, filterRows, KEY_COLUMN, sortRows, warmSortOrder } from './query';
import { columnStats, statsBuilder } from './stats';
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

describe('sort by a column of texts or numbers, against a stable sort by the value comparator', () => {
  /** The order the table had before text columns kept an order: one comparison of values per pair. */
  const byComparator = (rows: TableRow[], direction: 'asc' | 'desc') => {
    const sign = direction === 'asc' ? 1 : -1;
    const present: { row: TableRow; v: unknown }[] = [];
    const rest: TableRow[] = [];
    for (const row of rows) {
      const v = cellValue(row, C[0]);
      if (v === MISSING || v === null || v === undefined) rest.push(row);
      else present.push({ row, v });
    }
    present.sort((x, y) => sign * compareValues(x.v, y.v));
    return [...present.map((p) => p.row), ...rest];
  };
  // A small generator of its own, so that every run sorts the same texts.
  const texts = (n: number, seed: number, pool: unknown[]) => {
    let x = seed;
    return Array.from({ length: n }, () => {
      x = (x * 1103515245 + 12345) % 2147483648;
      return pool[x % pool.length];
    });
  };
  const WORDS = [
    'item10', 'item2', 'Item1', 'item02', 'item002', 'item1', 'b', 'Á', 'a', 'A', 'á', 'é', 'e', 'ä', '', ' ', 'z9', 'z09', 'z10',
    'v1.10', 'v1.9', '007', '7', '0', 'Zürich', 'zurich', 'Århus', 'straße', 'STRASSE', '日本', '😀', 'a b', 'a-b', 'ab',
  ];
  const ABSENT = [...WORDS, null, MISSING];
  const rowsFrom = (vs: unknown[]) => vs.map((v, index) => (v === MISSING ? { index, value: {} } : { index, value: { c: v } }));
  const ids = (rows: TableRow[]) => rows.map((r) => r.index);

  it.each<[string, unknown[]]>([
    ['no rows', []],
    ['one row', ['x']],
    ['only missing and null', [null, MISSING, null]],
    ['natural order and accents', WORDS],
    ['17 rows with ties', texts(17, 1, WORDS)],
    ['33 rows, missing and null among them', texts(33, 2, ABSENT)],
    ['1,000 rows of few texts', texts(1000, 3, ['b', 'a', 'A', 'item2', 'item10'])],
    ['2,049 rows, missing and null among them', texts(2049, 4, ABSENT)],
  ])('%s', (_name, vs) => {
    for (const direction of ['asc', 'desc'] as const) {
      const cold = rowsFrom(vs);
      expect(ids(sortRows(cold, C, { column: 'c', direction }))).toEqual(ids(byComparator(cold, direction)));
    }
  });

  it.each([1, 7, 16, 100, 5000])('gives the same order when it was made while idle, %i rows of work a step', (budget) => {
    const rows = rowsFrom(texts(1500, budget, ABSENT));
    const column = [{ ...C[0] }];
    let steps = 0;
    while (!warmSortOrder(rows, column[0], budget)) steps += 1;
    // The keys alone take a step per budget: the order must not depend on where the steps end.
    expect(steps).toBeGreaterThanOrEqual(Math.ceil(1500 / budget) - 1);
    for (const direction of ['asc', 'desc'] as const) {
      expect(ids(sortRows(rows, column, { column: 'c', direction }))).toEqual(ids(byComparator(rows, direction)));
      // A filter of those rows walks the same order.
      const some = rows.filter((r) => r.index % 3 !== 1);
      expect(ids(sortRows(some, column, { column: 'c', direction }))).toEqual(ids(byComparator(some, direction)));
    }
  });

  it.each<[string, unknown[]]>([
    ['numbers with ties, missing and null', texts(500, 11, [3, -1, 0, -0, 2.5, 1e21, -1e-7, 42, 3, null, MISSING])],
    ['numbers among texts', texts(300, 12, [3, 12, 'item2', 'item10', 0, null])],
  ])('sorts a number column of %s as the comparator does', (_name, vs) => {
    const rows = rowsFrom(vs);
    const column = [{ ...C[0], type: 'number' as const }];
    while (!warmSortOrder(rows, column[0], 64));
    for (const direction of ['asc', 'desc'] as const) {
      expect(ids(sortRows(rows, column, { column: 'c', direction }))).toEqual(ids(byComparator(rows, direction)));
      const some = rows.filter((r) => r.index % 4 !== 0);
      expect(ids(sortRows(some, column, { column: 'c', direction }))).toEqual(ids(byComparator(some, direction)));
    }
  });

  it('sorts a text column that holds other values by value, as before', () => {
    const rows = rowsFrom(texts(300, 9, [...ABSENT, 3, 12, true, false, [1], [], { a: 1 }]));
    for (const direction of ['asc', 'desc'] as const) {
      const column = [{ ...C[0] }];
      expect(warmSortOrder(rows, column[0], 50) || warmSortOrder(rows, column[0], 1e6)).toBe(true);
      expect(ids(sortRows(rows, column, { column: 'c', direction }))).toEqual(ids(byComparator(rows, direction)));
    }
  });

  it('sorts rows that are not in the order made, or not in their first order, on their own', () => {
    const rows = rowsFrom(texts(200, 5, WORDS));
    const column = [{ ...C[0] }];
    while (!warmSortOrder(rows, column[0], 64));
    const other = rowsFrom(texts(50, 6, WORDS));
    const reversed = [...rows].reverse();
    for (const direction of ['asc', 'desc'] as const) {
      expect(ids(sortRows(other, column, { column: 'c', direction }))).toEqual(ids(byComparator(other, direction)));
      expect(ids(sortRows(reversed, column, { column: 'c', direction }))).toEqual(ids(byComparator(reversed, direction)));
    }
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

describe('statistics made in steps', () => {
  it.each([1, 3, 1000])('equal one pass, %i rows a step', (step) => {
    const rows = ['b', 'a', 2, 'a', null, 'c', 7.5, true, [1], { x: 1 }, 'b', MISSING, 'd'].map((v, i) =>
      v === MISSING ? { index: i, value: {} } : { index: i, value: { c: v } },
    );
    const texts = rows.filter((r) => typeof (r.value as { c?: unknown }).c !== 'number');
    for (const set of [rows, texts]) {
      const b = statsBuilder(C[0]);
      while (b.count < set.length) b.add(set, b.count, Math.min(set.length, b.count + step));
      expect(b.result()).toEqual(columnStats(set, C[0]));
    }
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
