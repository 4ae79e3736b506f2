// Driving the code editor in tests as the keyboard would: find its view, type at the caret,
// put the caret, read the text. Edits go through the editor's own transactions, so its
// listeners (the owner's onChange, the assists) see what they see when a person types.
import { EditorView } from '@codemirror/view';
import { loadEditor } from '../ui-kit/code/LazySurface';
import './editorDom';

// The page loads the editor's chunk when the first editor is drawn; a test that draws one has it
// in before, so its editors are there at the first draw.
await loadEditor();

/** The code editor inside `root` (the first one, or the one matching `css`). */
export function editorIn(root: ParentNode = document, css = '.cm-editor'): EditorView {
  const dom = root.querySelector<HTMLElement>(css);
  const view = dom ? EditorView.findFromDOM(dom) : null;
  if (!view) throw new Error(`no code editor matches ${css}`);
  return view;
}

/** Focuses the editor and types `text` over the selection, as one input event. */
export function typeText(view: EditorView, text: string): void {
  view.focus();
  const { from, to } = view.state.selection.main;
  view.dispatch({ changes: { from, to, insert: text }, selection: { anchor: from + text.length }, userEvent: 'input.type' });
}

/** Focuses the editor with the selection from `anchor` to `head` (the caret when equal). */
export function putCaret(view: EditorView, anchor: number, head = anchor): void {
  view.focus();
  view.dispatch({ selection: { anchor, head }, userEvent: 'select' });
}

/** Replaces the whole text, the caret at its end. */
export function setText(view: EditorView, text: string): void {
  view.focus();
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: text.length }, userEvent: 'input.type' });
}

export const textOf = (view: EditorView): string => view.state.doc.toString();
