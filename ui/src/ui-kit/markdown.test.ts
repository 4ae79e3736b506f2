import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown } from './markdown';

describe('Markdown subset', () => {
  it.each<[string, string, unknown]>([
    ['a numbered item then a dash item make one list', '1. one\n- two', [{ kind: 'list', items: [[{ kind: 'text', text: 'one' }], [{ kind: 'text', text: 'two' }]] }]],
    ['a fence without its end runs to the end', 'a\n```\nx\n\ny', [{ kind: 'paragraph', content: [{ kind: 'text', text: 'a' }] }, { kind: 'code', text: 'x\n\ny' }]],
    ['a paragraph joins lines until a heading', 'one\ntwo\n## Head\n\n', [
      { kind: 'paragraph', content: [{ kind: 'text', text: 'one two' }] },
      { kind: 'heading', content: [{ kind: 'text', text: 'Head' }] },
    ]],
    ['markup stays text', '<img src=x onerror=alert(1)>', [{ kind: 'paragraph', content: [{ kind: 'text', text: '<img src=x onerror=alert(1)>' }] }]],
    ['seven hashes are a paragraph', '####### x', [{ kind: 'paragraph', content: [{ kind: 'text', text: '####### x' }] }]],
  ])('%s', (_, text, blocks) => expect(parseMarkdown(text)).toEqual(blocks));

  it('reads inline code and bold, and leaves unmatched marks as text', () => {
    expect(parseInline('a `b` **c** ` d **e')).toEqual([
      { kind: 'text', text: 'a ' }, { kind: 'code', text: 'b' }, { kind: 'text', text: ' ' }, { kind: 'bold', text: 'c' }, { kind: 'text', text: ' ` d **e' },
    ]);
  });
});
