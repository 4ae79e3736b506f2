// The code editor's pieces built on CodeMirror: colours from our own tokenizers as decorations
// of the lines in view, the zero-width caret marker that the completion menus are placed by, and
// a handle with the text area's members that the assists and the body editor use.
import { RangeSetBuilder, StateEffect, StateField, type ChangeSet, type Range, type Text, type TransactionSpec } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import type { VariableSources } from '../variables';
import { COLOUR_WHOLE_LIMIT, colourStretches, pieceRanges, type Colour } from './colourRanges';

const texts = new WeakMap<Text, string>();
/** Documents whose string is not made yet: a known string and the changes from it to them. */
const carried = new WeakMap<Text, { text: string; changes: ChangeSet }>();

/** The document as one string, made once per document version (documents never change). */
export function docText(doc: Text): string {
  let s = texts.get(doc);
  if (s === undefined) {
    const c = carried.get(doc);
    s = c ? applyChanges(c.text, c.changes) : doc.toString();
    carried.delete(doc);
    texts.set(doc, s);
  }
  return s;
}

/** Records that `doc` reads as `text` (the text it was made from). */
export function knowText(doc: Text, text: string): void {
  texts.set(doc, text);
}

/** `old` with `changes`: slices of it around the inserted parts. */
function applyChanges(old: string, changes: ChangeSet): string {
  let out = '';
  let at = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    out += old.slice(at, fromA) + inserted.toString();
    at = toA;
  });
  return out + old.slice(at);
}

/**
 * Records that `after` is `before` with `changes`, so that its string can be made from the last
 * one made rather than by joining the document's tens of thousands of lines (over ten
 * milliseconds in a body of megabytes). It is made when first asked for: a key costs nothing
 * here, and a burst of keys one copy of the text when it is reported.
 */
export function carryText(before: Text, after: Text, changes: ChangeSet): void {
  const old = texts.get(before);
  if (old !== undefined) {
    carried.set(after, { text: old, changes });
    return;
  }
  const c = carried.get(before);
  if (c) carried.set(after, { text: c.text, changes: c.changes.compose(changes) });
}

const marks = new Map<string, Decoration>();
function markOf(cls: string, name: string | undefined): Decoration {
  const key = name === undefined ? cls : `${cls}\u0000${name}`;
  let m = marks.get(key);
  if (!m) {
    m = Decoration.mark(name === undefined ? { class: cls } : { class: cls, attributes: { 'data-var': name } });
    marks.set(key, m);
  }
  return m;
}

function addColours(builder: { add(from: number, to: number, d: Decoration): void }, doc: Text, from: number, to: number, colour: Colour, sources: VariableSources | null): void {
  for (const r of pieceRanges(colour(doc.sliceString(from, to), sources), from)) builder.add(r.from, r.to, markOf(r.cls, r.name));
}

function colourSet(view: EditorView, colour: Colour, sources: VariableSources | null): DecorationSet {
  const doc = view.state.doc;
  const builder = new RangeSetBuilder<Decoration>();
  for (const s of colourStretches(doc, view.visibleRanges)) addColours(builder, doc, s.from, s.to, colour, sources);
  return builder.finish();
}

/**
 * The colours after an edit of a long text that left the shown part where it was: the old ones
 * moved through the edit, with only the edited lines coloured again. A key then tokenizes its
 * own line rather than every line in view, and the editor finds the rest unchanged. Null when
 * the whole shown part must be coloured again: a short text is coloured whole, and a reference
 * in it may span lines.
 */
export function recolourEdit(
  u: ViewUpdate,
  old: DecorationSet,
  shown: readonly { from: number; to: number }[],
  colour: Colour,
  sources: VariableSources | null,
): DecorationSet | null {
  const doc = u.state.doc;
  if (doc.length <= COLOUR_WHOLE_LIMIT || u.startState.doc.length <= COLOUR_WHOLE_LIMIT) return null;
  // The editor counts an edit before the shown part as a move of it; only a real move recolours all.
  const now = u.view.visibleRanges;
  if (now.length !== shown.length || shown.some((r, i) => u.changes.mapPos(r.from, -1) !== now[i].from || u.changes.mapPos(r.to, 1) !== now[i].to)) return null;
  const edited: { from: number; to: number }[] = [];
  u.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    const from = doc.lineAt(fromB).from;
    const to = doc.lineAt(toB).to;
    const last = edited[edited.length - 1];
    if (last && from <= last.to + 1) last.to = Math.max(last.to, to);
    else edited.push({ from, to });
  });
  let set = old.map(u.changes);
  for (const s of colourStretches(doc, u.view.visibleRanges)) {
    for (const e of edited) {
      const from = Math.max(s.from, e.from);
      const to = Math.min(s.to, e.to);
      if (from > to) continue;
      const add: Range<Decoration>[] = [];
      addColours({ add: (f, t, d) => add.push(d.range(f, t)) }, doc, from, to, colour, sources);
      set = set.update({ filter: () => false, filterFrom: from, filterTo: to, add });
    }
  }
  return set;
}

/** Colours the shown lines with `colour` after every change of the text or of what is shown. */
export function colouring(colour: Colour, sources: VariableSources | null) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      /** The shown ranges the colours were made for. */
      shown: readonly { from: number; to: number }[];
      constructor(view: EditorView) {
        this.decorations = colourSet(view, colour, sources);
        this.shown = view.visibleRanges;
      }
      update(u: ViewUpdate) {
        if (!u.docChanged && !u.viewportChanged) return;
        this.decorations = (u.docChanged && recolourEdit(u, this.decorations, this.shown, colour, sources)) || colourSet(u.view, colour, sources);
        this.shown = u.view.visibleRanges;
      }
    },
    { decorations: (p) => p.decorations },
  );
}

class MarkerWidget extends WidgetType {
  constructor(readonly attr: string) {
    super();
  }
  eq(other: MarkerWidget) {
    return other.attr === this.attr;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'var-caret';
    span.setAttribute(this.attr, '');
    return span;
  }
}

/** Where the caret marker stands and which attribute names it, or null for none. */
export const setMarker = StateEffect.define<{ at: number; attr: string } | null>();

export const markerField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    let next = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setMarker)) continue;
      const m = e.value;
      next = m === null || m.at > tr.state.doc.length ? Decoration.none : Decoration.set([Decoration.widget({ widget: new MarkerWidget(m.attr), side: -1 }).range(m.at)]);
    }
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The text and the selection in one change: the differing middle is replaced, so the rest keeps its history and marks. */
export function replaceText(view: EditorView, next: string, caret?: number, spec: Pick<TransactionSpec, 'userEvent' | 'annotations'> = {}) {
  const now = docText(view.state.doc);
  let start = 0;
  const max = Math.min(now.length, next.length);
  while (start < max && now.charCodeAt(start) === next.charCodeAt(start)) start += 1;
  let end = 0;
  while (end < max - start && now.charCodeAt(now.length - 1 - end) === next.charCodeAt(next.length - 1 - end)) end += 1;
  const changes = view.state.changes(now === next ? [] : [{ from: start, to: now.length - end, insert: next.slice(start, next.length - end) }]);
  view.dispatch({
    changes,
    // Without a caret given, a caret inside the replaced part moves past what was put there.
    selection: caret === undefined ? view.state.selection.map(changes, 1) : { anchor: Math.min(caret, next.length) },
    scrollIntoView: caret !== undefined,
    ...spec,
  });
}

/**
 * The editor seen as a text area: value, selection, focus and scrolling. The variable assist,
 * the schema completion and the body editor's jump to a line work through it.
 */
export class EditorControl {
  constructor(readonly view: EditorView) {}
  get value(): string {
    return docText(this.view.state.doc);
  }
  get selectionStart(): number {
    return this.view.state.selection.main.from;
  }
  get selectionEnd(): number {
    return this.view.state.selection.main.to;
  }
  /** Read from the document's tree: a key's completion never makes the whole text. */
  textBefore(caret: number, max: number): string {
    return this.view.state.doc.sliceString(Math.max(0, caret - max), caret);
  }
  /** The editing surface holds the focus (not only the window). */
  get hasFocus(): boolean {
    return this.view.root.activeElement === this.view.contentDOM;
  }
  get lineHeight(): number {
    return this.view.defaultLineHeight;
  }
  get scrollTop(): number {
    return this.view.scrollDOM.scrollTop;
  }
  set scrollTop(px: number) {
    this.view.scrollDOM.scrollTop = px;
  }
  get clientHeight(): number {
    return this.view.scrollDOM.clientHeight;
  }
  /** The element that takes the keys. */
  get element(): HTMLElement {
    return this.view.contentDOM;
  }
  focus(): void {
    this.view.focus();
  }
  setSelectionRange(from: number, to: number): void {
    const len = this.view.state.doc.length;
    this.view.dispatch({ selection: { anchor: Math.min(from, len), head: Math.min(to, len) }, scrollIntoView: true });
  }
  /** Replaces the text, a user's edit that undo takes back, with the caret at `caret`. */
  replace(next: string, caret: number): void {
    replaceText(this.view, next, caret, { userEvent: 'input' });
  }
}

/**
 * Types the text of a key through the editor's own transaction instead of the browser's editing.
 * Each text WebKit inserts into an editable element leaves editing state of its own behind (an
 * undo step the editor, with its own history, never uses), and with it every later frame of the
 * page was slower: in a body of 100 KB, 12 ms a key at first, 250 ms after some 360 keys. Text
 * from an input method or a dead key (a composition) stays with the browser. True when it took
 * the event.
 */
export function typeInto(view: EditorView, e: InputEvent): boolean {
  if (e.inputType !== 'insertText' || !e.data || e.isComposing || view.composing) return false;
  e.preventDefault();
  const text = e.data;
  const { from, to } = view.state.selection.main;
  const insert = () => view.state.update(view.state.replaceSelection(text), { userEvent: 'input.type', scrollIntoView: true });
  if (!view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, text, insert))) view.dispatch(insert());
  return true;
}
