// The one multi-line code editor of the page, on CodeMirror: it keeps its own document and draws
// only the lines in view, so typing in a body of megabytes costs what a short one does. The
// component owns the view; CodeEditor and AssistEditor put their assists on top of it. It is a
// chunk of its own, drawn through LazySurface, since the page at start shows no code editor.
import { history, historyKeymap, insertNewline, isolateHistory, standardKeymap } from '@codemirror/commands';
import { Annotation, Compartment, EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import type { ComponentChildren, Ref } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { VariableSources } from '../variables';
import type { Colour } from './colourRanges';
import { carryText, colouring, knowText, docText, EditorControl, markerField, replaceText, setMarker } from './editorParts';
import './code.css';

export function assignRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref) ref.current = value;
}

export interface EditorSurfaceProps {
  value: string;
  /** Every edit, as the whole new text. */
  onChange(text: string): void;
  /** The tokenizer whose classes colour the text, or null for plain text. */
  colour: Colour | null;
  sources: VariableSources | null;
  placeholder?: string;
  /** Classes of the box. */
  className: string;
  /** The zero-width marker the menus are placed by: its position and the attribute it carries. */
  marker: { at: number; attr: string } | null;
  control: { current: EditorControl | null };
  /** Receives the element whose descendants are the coloured tokens. */
  layer: { current: HTMLElement | null };
  inputRef?: Ref<EditorControl>;
  /** Sees every key first; true when it took the key, which then goes no further. */
  onKeyDown(e: KeyboardEvent): boolean;
  /** The caret or the selection moved. */
  onSelection(): void;
  onBlur(): void;
  onClick?(): void;
  onPointerMove(e: MouseEvent): void;
  onPointerLeave(): void;
  /** The popups over the editor. */
  children?: ComponentChildren;
  /** What the box shown while this chunk loaded hands on: whether keys were typed into it and whether it holds the focus. */
  handOver?: HandOver;
}

export interface HandOver {
  /** Keys were typed at the end of the text: the caret goes on from there. */
  typed: boolean;
  focus: boolean;
}

/**
 * In texts longer than this, typed and deleted keys report the change after the frame that shows
 * it: the key paints first, and the page's own work for the new text (the request, autosave)
 * follows, once for all the keys of that frame. The change is reported at once whenever a key
 * goes on to the page (a shortcut may send it), the editor loses the focus, or it goes away.
 * Other edits (a paste, undo) report at once: the page's work for a pasted text is as large as
 * the text, and done later it would only stall the page after the paste is shown.
 */
export const DEFER_CHANGE_LIMIT = 20_000;

/** Marks the changes that come from the value property, which the owner already has. */
const fromValue = Annotation.define<boolean>();

// Only editing keys: nothing the page binds (Ctrl+Enter, Ctrl+S, Ctrl+T, Ctrl+W, Ctrl+Alt+C,
// Ctrl+,) is taken, so the window's shortcuts see them. Tab stays the focus key it is in a form,
// and Enter inserts a bare line break, as a text area does.
const EDIT_KEYS = [...standardKeymap.filter((b) => b.key !== 'Enter'), ...historyKeymap];

export function EditorSurface(props: EditorSurfaceProps) {
  const { value, colour, sources, placeholder, marker, className } = props;
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // The text last reported through onChange or taken from the value property; a value equal to
  // it is the owner's copy of what the editor already has.
  const known = useRef(value);
  const slots = useRef({ colour: new Compartment(), placeholder: new Compartment() });
  const pending = useRef<{ text: string | null; scheduled: boolean }>({ text: null, scheduled: false });
  const flush = () => {
    const text = pending.current.text;
    if (text === null) return;
    pending.current.text = null;
    known.current = text;
    latest.current.onChange(text);
  };
  const report = (text: string, key: boolean) => {
    const p = pending.current;
    if (!key || text.length <= DEFER_CHANGE_LIMIT) {
      p.text = null;
      known.current = text;
      latest.current.onChange(text);
      return;
    }
    p.text = text;
    if (p.scheduled) return;
    p.scheduled = true;
    // The timer set in the frame's callback runs once that frame is painted.
    requestAnimationFrame(() =>
      setTimeout(() => {
        p.scheduled = false;
        flush();
      }, 0),
    );
  };

  useLayoutEffect(() => {
    const { colour: colourSlot, placeholder: placeholderSlot } = slots.current;
    const p = latest.current;
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: p.value,
        extensions: [
          history(),
          EditorState.tabSize.of(2),
          EditorView.lineWrapping,
          EditorView.contentAttributes.of({ class: 'code-input', 'aria-multiline': 'true', role: 'textbox' }),
          Prec.highest(
            EditorView.domEventHandlers({
              keydown: (e) => {
                flush();
                return latest.current.onKeyDown(e);
              },
              blur: () => {
                flush();
                latest.current.onBlur();
                return false;
              },
            }),
          ),
          keymap.of([{ key: 'Enter', run: insertNewline }, ...EDIT_KEYS]),
          placeholderSlot.of(p.placeholder ? placeholderText(p.placeholder) : []),
          colourSlot.of(p.colour ? colouring(p.colour, p.sources) : []),
          markerField,
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) {
              if (u.selectionSet) latest.current.onSelection();
              return;
            }
            const text = carryText(u.startState.doc, u.state.doc, u.changes);
            if (!u.transactions.some((t) => t.annotation(fromValue)))
              report(text, u.transactions.every((t) => !t.docChanged || t.isUserEvent('input.type') || t.isUserEvent('delete')));
            latest.current.onSelection();
          }),
        ],
      }),
    });
    knowText(v.state.doc, p.value);
    view.current = v;
    const control = new EditorControl(v);
    latest.current.control.current = control;
    latest.current.layer.current = v.contentDOM;
    assignRef(latest.current.inputRef, control);
    const { typed = false, focus = false } = p.handOver ?? {};
    if (typed) v.dispatch({ selection: { anchor: v.state.doc.length } });
    if (focus) v.focus();
    return () => {
      flush();
      assignRef(latest.current.inputRef, null);
      latest.current.control.current = null;
      latest.current.layer.current = null;
      view.current = null;
      v.destroy();
    };
  }, []);

  // A value from outside (Beautify, an accepted name, another saved message) replaces what differs.
  useLayoutEffect(() => {
    const v = view.current;
    if (!v || value === known.current) return;
    // A value from outside wins over typing not yet reported.
    pending.current.text = null;
    known.current = value;
    if (value === docText(v.state.doc)) return;
    // Its own step of the history: undo takes back exactly that replacement.
    replaceText(v, value, undefined, { annotations: [fromValue.of(true), isolateHistory.of('full')] });
  }, [value]);

  useLayoutEffect(() => {
    view.current?.dispatch({ effects: slots.current.colour.reconfigure(colour ? colouring(colour, sources) : []) });
  }, [colour, sources]);

  useLayoutEffect(() => {
    view.current?.dispatch({ effects: slots.current.placeholder.reconfigure(placeholder ? placeholderText(placeholder) : []) });
  }, [placeholder]);

  useLayoutEffect(() => {
    view.current?.dispatch({ effects: setMarker.of(marker) });
  }, [marker?.at, marker?.attr]);

  return (
    <div class={className} onMouseMove={props.onPointerMove} onMouseLeave={props.onPointerLeave} onClick={props.onClick}>
      <div class="code-host" ref={host} />
      {props.children}
    </div>
  );
}
