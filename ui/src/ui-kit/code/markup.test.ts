import { describe, expect, it } from 'vitest';
import { prettyMarkup, tokenizeMarkup } from './markup';

describe('prettyMarkup', () => {
  it.each([
    ['nested one-line XML, one element per line', '<a><b><c>x</c></b><d/></a>', false, '<a>\n  <b>\n    <c>x</c>\n  </b>\n  <d/>\n</a>'],
    ['text is trimmed on the element line', '<a>  hi there  </a>', false, '<a>hi there</a>'],
    ['open directly followed by close', '<a><b></b></a>', false, '<a>\n  <b></b>\n</a>'],
    ['HTML br does not raise the level', '<p><br><i>x</i></p>', true, '<p>\n  <br>\n  <i>x</i>\n</p>'],
    ['HTML void names ignore case', '<div><IMG src=a><HR></div>', true, '<div>\n  <IMG src=a>\n  <HR>\n</div>'],
    ['XML br raises the level', '<p><br><i>x</i></p>', false, '<p>\n  <br>\n    <i>x</i>\n  </p>'],
    [
      'HTML script kept exactly as written',
      '<body><script>if (a < b) {\n  go("</div>");\n}</script><p>x</p></body>',
      true,
      '<body>\n  <script>if (a < b) {\n  go("</div>");\n}</script>\n  <p>x</p>\n</body>',
    ],
    ['raw-text closing tag in any case with blanks', '<div><STYLE>a>b{}</style ></div>', true, '<div>\n  <STYLE>a>b{}</style >\n</div>'],
    ['script in XML mode is an ordinary element', '<script>a</script>', false, '<script>a</script>'],
    ['comments, declarations and instructions on their lines', '<?xml version="1.0"?><!DOCTYPE a><a><!-- c --><![CDATA[x<y]]></a>', false,
      '<?xml version="1.0"?>\n<!DOCTYPE a>\n<a>\n  <!-- c -->\n  <![CDATA[x<y]]>\n</a>'],
    ['multi-line text: each non-blank line trimmed', '<a><b/>\n  one\n\n   two  \n</a>', false, '<a>\n  <b/>\n  one\n  two\n</a>'],
    ['a stray closing tag never indents below zero', '</x><a>y</a>', false, '</x>\n<a>y</a>'],
    ['leading blanks are trimmed first', '  \n <a/>  ', false, '<a/>'],
    ['a lone "<" is text', '<a>1 < 2</a>', false, '<a>\n  1\n  <\n  2\n</a>'],
  ])('%s', (_name, input, html, expected) => {
    expect(prettyMarkup(input, html)).toBe(expected);
  });

  it.each([['plain text'], ['{"a": 1}'], ['   '], ['']])('%j does not start with "<": no result', (input) => {
    expect(prettyMarkup(input, false)).toBeNull();
  });
});

const tokens = (text: string) => tokenizeMarkup(text).map((t) => [t.cls, t.text]);

describe('tokenizeMarkup', () => {
  it.each([
    ['a tag with attributes', '<a href="x" id=y checked>', [
      ['j-punct', '<'], ['x-tag', 'a'], [null, ' '], ['x-attr', 'href'], ['j-punct', '='], ['j-str', '"x"'], [null, ' '],
      ['x-attr', 'id'], ['j-punct', '='], ['j-str', 'y'], [null, ' '], ['x-attr', 'checked'], ['j-punct', '>'],
    ]],
    ['closing and self-closing tags, text between', '<b/>hi</b>', [
      ['j-punct', '<'], ['x-tag', 'b'], ['j-punct', '/>'], [null, 'hi'], ['j-punct', '</'], ['x-tag', 'b'], ['j-punct', '>'],
    ]],
    ['processing instruction', "<?xml v='1'?>", [
      ['j-punct', '<?'], ['x-tag', 'xml'], [null, ' '], ['x-attr', 'v'], ['j-punct', '='], ['j-str', "'1'"], ['j-punct', '?>'],
    ]],
    ['blanks around "=" belong to the punctuation', '<a x = "1">', [
      ['j-punct', '<'], ['x-tag', 'a'], [null, ' '], ['x-attr', 'x'], ['j-punct', ' = '], ['j-str', '"1"'], ['j-punct', '>'],
    ]],
    ['an unterminated quoted value runs to the end', '<a x="1>', [['j-punct', '<'], ['x-tag', 'a'], [null, ' '], ['x-attr', 'x'], ['j-punct', '='], ['j-str', '"1>']]],
    ['an unterminated comment at the end is one token', 'a<!-- open', [[null, 'a'], ['x-comment', '<!-- open']]],
    ['comment and CDATA', '<!--c--><![CDATA[<x>]]>', [['x-comment', '<!--c-->'], ['x-cdata', '<![CDATA[<x>]]>']]],
    ['"<" before a blank or digit is text', 'a < b <1', [[null, 'a '], [null, '< b '], [null, '<1']]],
    ['a lone "/" inside a tag stays plain', '<a / b>', [['j-punct', '<'], ['x-tag', 'a'], [null, ' '], [null, '/'], [null, ' '], ['x-attr', 'b'], ['j-punct', '>']]],
  ])('%s', (_name, input, expected) => {
    expect(tokens(input)).toEqual(expected);
  });

  it('keeps every character, in order', () => {
    const text = '<a x="1" y=\'2\' z=3>t<!--c--><![CDATA[d]]></a><?p?><!x><';
    expect(tokenizeMarkup(text).map((t) => t.text).join('')).toBe(text);
  });
});

// Sized so that a scan starting over at every opener would run for minutes.
describe('hostile markup', { timeout: 30_000 }, () => {
  it.each([
    ['unterminated comment openers', '<!--'.repeat(60_000), 120_000],
    ['tag openers without a ">"', '<a'.repeat(60_000), 120_000],
    ['unterminated instructions and sections', '<?x<![CDATA['.repeat(30_000), 120_000],
    ['raw-text elements that never close', '<script>'.repeat(30_000), 30_000],
  ])('%s: one pass, every piece on its line', (_name, text, lines) => {
    expect(prettyMarkup(text, true)!.split('\n')).toHaveLength(lines);
  });

  it('stops indenting at the deepest level, so the output stays proportional to the input', () => {
    const out = prettyMarkup('<a>'.repeat(1000) + 'x', false)!.split('\n');
    expect(out[5]).toBe('  '.repeat(5) + '<a>');
    expect(out[999]).toBe('  '.repeat(100) + '<a>');
    expect(out[1000]).toBe('  '.repeat(100) + 'x');
  });
});
