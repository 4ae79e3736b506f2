import { describe, expect, it } from 'vitest';
import { countText, foldRanges, type FoldRange } from './foldRanges';
import type { Language } from './language';

type R = [start: number, end: number, depth: number, items: number, closer: boolean];
const ranges = (text: string, lang: Language): R[] =>
  foldRanges(text.split('\n'), lang)
    .map((r): R => [r.start, r.end, r.depth, r.items, r.closer])
    .sort((a, b) => a[0] - b[0]);

const listOfTwo = JSON.stringify({ list: [{ a: 1 }, { b: 2 }] }, null, 2);

describe('fold ranges', () => {
  it.each<[string, string, Language, R[]]>([
    ['an object with a list of two small objects', listOfTwo, 'json',
      [[0, 9, 0, 1, true], [1, 8, 1, 2, true], [2, 4, 2, 1, true], [5, 7, 2, 1, true]]],
    ['a line ending in "{{" opens no block', '{\n  "a": "{{\n  "b": 1\n}', 'json', [[0, 3, 0, 2, true]]],
    ['"{}" on one line and a two-line block are not recorded', '[\n  {},\n  {\n  }\n]', 'json', [[0, 4, 0, 2, true]]],
    ['a closing line never opens a block', '[\n  {\n    "a": 1\n  }, {\n    "b": 2\n  }\n]', 'json', [[0, 5, 0, 2, true], [1, 3, 1, 1, true]]],
    ['blank lines are skipped, open blocks at the end are dropped', '{\n\n  "a": [\n    1\n', 'json', []],
    ['XML comment over four lines', '<a>\n  <!-- one\n  two\n  three -->\n  <b/>\n</a>', 'xml',
      [[0, 5, 0, 2, true], [1, 3, 1, 1, true]]],
    ['an element opened and closed on one line opens nothing', '<a>\n  <b>x</b>\n  <c/>\n</a>', 'xml', [[0, 3, 0, 2, true]]],
    ['HTML br opens nothing, any case', '<div>\n  <BR>\n  <p>\n    x\n  </P>\n</DIV>', 'html', [[0, 5, 0, 2, true], [2, 4, 1, 1, true]]],
    ['XML names keep their case', '<a>\n  <B>\n  x\n  </b>\n</a>', 'xml', [[0, 4, 0, 1, true]]],
    ['a closing tag without an open element changes nothing', '<a>\n  </zz>\n  x\n</a>', 'xml', [[0, 3, 0, 1, true]]],
    ['closing an outer element closes the inner ones', '<a>\n  <b>\n    <c>\n      x\n</a>\n</c>\ny', 'xml', [[0, 4, 0, 1, true]]],
    ['markup with no element falls back to indentation', 'root\n  child\n  child', 'xml', [[0, 2, 0, 2, false]]],
    ['plain text folds by indentation', 'a\n  b\n    c\n  d\ne', 'text', [[0, 3, 0, 2, false], [1, 2, 1, 1, false]]],
    ['indent blocks skip blank lines and extend over them', 'a\n\n  b\n\n  c\nd', 'text', [[0, 4, 0, 2, false]]],
    ['a line with nothing inside records nothing', 'a\nb\nc', 'text', []],
  ])('%s', (_name, text, lang, expected) => {
    expect(ranges(text, lang)).toEqual(expected);
  });

  const range = (r: R): FoldRange => ({ start: r[0], end: r[1], depth: r[2], items: r[3], closer: r[4] });
  it.each<[string, Language, string, R, string]>([
    ['a folded list counts items', 'json', listOfTwo, [1, 8, 1, 2, true], '2 items'],
    ['a folded object counts keys', 'json', listOfTwo, [0, 9, 0, 1, true], '1 key'],
    ['markup counts the hidden lines between opening and closing', 'xml', '<a>\n<b/>\n<c/>\n</a>', [0, 3, 0, 2, true], '2 lines'],
    ['indentation counts every line after the first', 'text', 'a\n b', [0, 1, 0, 1, false], '1 line'],
  ])('%s', (_name, lang, text, r, expected) => {
    expect(countText(range(r), lang, text.split('\n'))).toBe(expected);
  });
});
