// Driving the code editor in tests as the keyboard would: find its view, type at the caret,
// put the caret, read the text. Edits go through the editor's own transactions, so its
// listeners (the owner's onChange, the assists) see what they see when a person types.
import { EditorView } from '@codemirror/view';

// happy-dom fires "selectionchange" inside the call that moved the selection, where browsers
// fire it later; the editor moves the DOM selection while it draws and cannot take the event
// there. Tests move the selection through the editor itself, so the event is not needed.
const dispatch = document.dispatchEvent.bind(document);
document.dispatchEvent = (e: Event) => e.type === 'selectionchange' || dispatch(e);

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
