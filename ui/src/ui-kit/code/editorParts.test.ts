import { EditorState, type Text } from '@codemirror/state';
import { EditorView, type DecorationSet } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import type { VariableSources } from '../variables';
import { COLOUR_WHOLE_LIMIT, colourStretches, pieceRanges, type Colour } from './colourRanges';
import { carryText, colouring, docText, knowText } from './editorParts';
import { highlightJson } from './highlight';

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

describe('the colours of a long text after an edit', () => {
  const sources: VariableSources = { host: { value: 'example.org', source: 'environment', sourceName: 'dev' } };
  const long = Array.from({ length: Math.ceil(COLOUR_WHOLE_LIMIT / 20) }, (_, i) => `  "k${i}": "{{host}} ${i}",`).join('\n');
  const runs = (set: DecorationSet, doc: Text) => {
    const out: [number, string, string][] = [];
    for (const c = set.iter(); c.value; c.next()) out.push([c.from, String(c.value.spec.class), doc.sliceString(c.from, c.to)]);
    return out;
  };

  it.each([
    ['a key inside a string', (d: Text) => ({ from: d.line(3).from + 5, insert: 'x' })],
    ['a line break deleted, two lines become one', (d: Text) => ({ from: d.line(2).to, to: d.line(2).to + 1 })],
    ['a reference typed into a key', (d: Text) => ({ from: d.line(4).from + 3, insert: '{{host}}' })],
    ['lines pasted, one of them unfinished', (d: Text) => ({ from: d.line(2).from, insert: '"a": 1,\n"b": "open\n' })],
    ['an edit in two places', (d: Text) => [{ from: d.line(1).from, insert: 'true ' }, { from: d.line(5).to, insert: ' null' }]],
  ])('%s colours its lines only, as the whole shown part would be coloured', (_name, edit) => {
    const seen: string[] = [];
    const colour: Colour = (text, scope) => {
      seen.push(text);
      return highlightJson(text, scope);
    };
    const plugin = colouring(colour, sources);
    const view = new EditorView({ state: EditorState.create({ doc: long, extensions: [plugin] }), parent: document.body });
    try {
      seen.length = 0;
      view.dispatch({ changes: edit(view.state.doc) });
      const longest = Math.max(...seen.map((t) => t.length));
      expect(longest).toBeLessThan(200);
      // What colouring the whole shown part afresh gives.
      const doc = view.state.doc;
      const want = colourStretches(doc, view.visibleRanges).flatMap((r) =>
        pieceRanges(highlightJson(doc.sliceString(r.from, r.to), sources), r.from).map((p): [number, string, string] => [p.from, p.cls, doc.sliceString(p.from, p.to)]),
      );
      expect(want.length).toBeGreaterThan(50);
      expect(runs(view.plugin(plugin)!.decorations, doc)).toEqual(want);
    } finally {
      view.destroy();
    }
  });
});
