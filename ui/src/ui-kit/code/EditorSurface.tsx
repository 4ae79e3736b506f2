// The one multi-line code editor of the page, on CodeMirror: it keeps its own document and draws
// only the lines in view, so typing in a body of megabytes costs what a short one does. The
// component owns the view; CodeEditor and AssistEditor put their assists on top of it.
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
}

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
  // The text last reported through onChange or taken from the value property.
  const known = useRef(value);
  const slots = useRef({ colour: new Compartment(), placeholder: new Compartment() });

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
              keydown: (e) => latest.current.onKeyDown(e),
              blur: () => {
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
            if (!u.transactions.some((t) => t.annotation(fromValue))) {
              known.current = text;
              latest.current.onChange(text);
            }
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
    return () => {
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
