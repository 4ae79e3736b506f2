import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { carryText, docText, knowText } from './editorParts';

describe('the text carried through changes', () => {
  it.each([
    ['a key typed', 'abc', [{ from: 1, insert: 'x' }]],
    ['a selection typed over', 'hello world', [{ from: 0, to: 5, insert: 'bye' }]],
    ['two places at once, a line break among them', 'one\ntwo\nthree', [{ from: 0, to: 3, insert: '1' }, { from: 8, insert: '\n3' }]],
    ['everything deleted', 'gone', [{ from: 0, to: 4 }]],
    ['into an empty text', '', [{ from: 0, insert: 'a\n\nb' }]],
  ])('%s', (_name, start, changes) => {
    const before = EditorState.create({ doc: start });
    knowText(before.doc, start);
    const tr = before.update({ changes });
    expect(carryText(before.doc, tr.state.doc, tr.changes)).toBe(tr.state.doc.toString());
    expect(docText(tr.state.doc)).toBe(tr.state.doc.toString());
  });
});
