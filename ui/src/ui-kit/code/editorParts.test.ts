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
    carryText(before.doc, tr.state.doc, tr.changes);
    expect(docText(tr.state.doc)).toBe(tr.state.doc.toString());
  });

  it('through keys whose texts were never asked for, and from a document whose text is unknown', () => {
    let state = EditorState.create({ doc: 'abc\ndef' });
    knowText(state.doc, 'abc\ndef');
    const docs = [state.doc];
    for (const changes of [{ from: 1, insert: 'x' }, { from: 2, insert: 'y' }, { from: 0, to: 2 }, { from: 7, insert: '\n!' }]) {
      const tr = state.update({ changes });
      carryText(state.doc, tr.state.doc, tr.changes);
      state = tr.state;
      docs.push(state.doc);
    }
    expect(docText(state.doc)).toBe('ybc\ndef\n!');
    // The ones between are still made right, from the first.
    expect(docs.map(docText)).toEqual(docs.map((d) => d.toString()));
    const other = EditorState.create({ doc: 'unknown' });
    const tr = other.update({ changes: { from: 0, insert: '>' } });
    carryText(other.doc, tr.state.doc, tr.changes);
    expect(docText(tr.state.doc)).toBe('>unknown');
  });
});
