import { describe, expect, it } from 'vitest';
import type { VariableSources } from '../variables';
import { highlightJson, highlightMarkup, type Piece } from './highlight';

const sources: VariableSources = { host: { value: 'h', source: 'environment', sourceName: 'dev' } };
const flat = (pieces: Piece[]) => pieces.map((p) => (typeof p === 'string' ? p : [p.cls, p.text, ...(p.name ? [p.name] : [])]));

describe('highlightJson', () => {
  it.each([
    ['a key with blanks before its colon', '{"a"  : 1}', null, [['j-punct', '{'], ['j-key', '"a"'], ['j-punct', '  :'], ' ', ['j-num', '1'], ['j-punct', '}']]],
    ['the same string as a value', '["a"]', null, [['j-punct', '['], ['j-str', '"a"'], ['j-punct', ']']]],
    ['a negative number with fraction and exponent is one token', '-12.5e+3', null, [['j-num', '-12.5e+3']]],
    ['keywords', 'true false null', null, [['j-bool', 'true'], ' ', ['j-bool', 'false'], ' ', ['j-null', 'null']]],
    ['escaped quotes stay inside the string', '"a\\"b"', null, [['j-str', '"a\\"b"']]],
    ['an unfinished string runs to the end of its line', '"abc\n1', null, [['j-str', '"abc'], '\n', ['j-num', '1']]],
    ['a reference outside strings without a scope is plain', '{{ id }}', null, ['{{ id }}']],
    ['a reference outside strings with a scope is one variable token', '{{ host }}', sources, [['var-tok var-ok', '{{ host }}', 'host']]],
    ['an unknown reference is missing', '{{nope}}', sources, [['var-tok var-missing', '{{nope}}', 'nope']]],
    ['references inside strings with a scope', '"x{{host}}y"', sources,
      [['j-str', '"x'], ['var-tok var-ok', '{{host}}', 'host'], ['j-str', 'y"']]],
    ['references inside strings without a scope stay in the string', '"x{{host}}"', null, [['j-str', '"x{{host}}"']]],
    ['an unclosed "{{" stays plain', '{{ host', sources, [['j-punct', '{'], ['j-punct', '{'], ' host']],
    ['words and stray characters stay plain', 'truex @', null, ['truex @']],
  ])('%s', (_name, text, scope, expected) => {
    expect(flat(highlightJson(text, scope))).toEqual(expected);
  });

  it('keeps every character of any text', () => {
    const text = '{"a": [1, -2.5e3, "x\\"y", true, null, {{v}}], "b": "{{w}}\n  @#';
    for (const scope of [null, sources]) {
      expect(highlightJson(text, scope).map((p) => (typeof p === 'string' ? p : p.text)).join('')).toBe(text);
    }
  });
});

describe('highlightMarkup', () => {
  it('colours line by line and keeps the line feeds', () => {
    expect(flat(highlightMarkup('<a>\n</a>', null))).toEqual([
      ['j-punct', '<'], ['x-tag', 'a'], ['j-punct', '>'], '\n', ['j-punct', '</'], ['x-tag', 'a'], ['j-punct', '>'],
    ]);
  });

  it('marks references inside any token with a scope', () => {
    expect(flat(highlightMarkup('<a href="{{host}}">{{x}}</a>', sources))).toEqual([
      ['j-punct', '<'], ['x-tag', 'a'], ' ', ['x-attr', 'href'], ['j-punct', '='], ['j-str', '"'],
      ['var-tok var-ok', '{{host}}', 'host'], ['j-str', '"'], ['j-punct', '>'], ['var-tok var-missing', '{{x}}', 'x'],
      ['j-punct', '</'], ['x-tag', 'a'], ['j-punct', '>'],
    ]);
  });
});

describe('hostile JSON text', () => {
  it.each([
    ['a long run of digits ending in a letter is no number', '1'.repeat(200_000) + 'x', ['1'.repeat(200_000) + 'x']],
    ['a long negative number', '-' + '9'.repeat(200_000), [['j-num', '-' + '9'.repeat(200_000)]]],
    ['a long exponent ending in a letter', '1e' + '5'.repeat(200_000) + 'x', ['1e' + '5'.repeat(200_000) + 'x']],
  ])('%s', (_name, text, expected) => {
    expect(flat(highlightJson(text, null))).toEqual(expected);
  });
});
