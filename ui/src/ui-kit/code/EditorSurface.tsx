// The one multi-line code editor of the page, on CodeMirror: it keeps its own document and draws
// only the lines in view, so typing in a body of megabytes costs what a short one does. The
// component owns the view; CodeEditor and AssistEditor put their assists on top of it. It is a
// chunk of its own, drawn through LazySurface, since the page at start shows no code editor.
import { history, historyKeymap, insertNewline, isolateHistory, standardKeymap } from '@codemirror/commands';
import { Annotation, Compartment, EditorState, Prec, type Text } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import type { ComponentChildren, Ref } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { VariableSources } from '../variables';
import type { Colour } from './colourRanges';
import { carryText, colouring, knowText, docText, EditorControl, markerField, replaceText, setMarker, typeInto } from './editorParts';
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
 * In texts longer than this, typed and deleted keys report the change once typing pauses for
 * REPORT_QUIET_MS, and while it goes on REPORT_LONGEST_MS after the last report (or the burst's
 * first key), always in a task after a painted frame: a key paints first, and the page's own
 * work for the new text (the request, the tab, autosave) runs once for a burst of keys instead
 * of once a key, never between a key and its frame. The change is reported at once whenever a
 * key goes on to the page (a shortcut may send or save it), the editor loses the focus (a click
 * on Send, Beautify or a tab), the window loses it, or the editor goes away. Other edits (a
 * paste, undo) report at once: the page's work for a pasted text is as large as the text, and
 * done later it would only stall the page after the paste is shown.
 */
export const DEFER_CHANGE_LIMIT = 20_000;
/** How long typing pauses before a long text's change is reported. */
export const REPORT_QUIET_MS = 120;
/**
 * How far apart reports come while typing goes on: how stale the page's copy (the tab's dirty
 * mark, the core's unsaved flag) gets at most. Each report is the page's work for the whole text
 * (several ms in a body of 100 KB), and a key that comes while it runs waits for it: far apart,
 * few keys of a burst meet one. The body's folding waits for keys to pause anywhere in the
 * window, so it needs no report during a burst.
 */
export const REPORT_LONGEST_MS = 1000;
/** A report waiting for a frame goes after this long without one (a hidden window draws none). */
const REPORT_FRAME_WAIT_MS = 100;

/** Marks the changes that come from the value property, which the owner already has. */
const fromValue = Annotation.define<boolean>();

/** A key that only types or deletes text, and that no shortcut of the page takes. */
const typesText = (e: KeyboardEvent) =>
  !e.ctrlKey && !e.metaKey && !e.altKey && (e.key.length === 1 || e.key === 'Backspace' || e.key === 'Delete');

/**
 * Typing not yet reported: the newest document, when its first key came, when the last report
 * went, the quiet timer, and whether the report waits for a frame.
 */
interface Pending {
  doc: Text | null;
  since: number | null;
  reported: number;
  timer: ReturnType<typeof setTimeout> | null;
  due: boolean;
}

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
  const pending = useRef<Pending>({ doc: null, since: null, reported: -Infinity, timer: null, due: false });
  const flush = () => {
    const p = pending.current;
    if (p.timer !== null) clearTimeout(p.timer);
    p.timer = null;
    p.since = null;
    const doc = p.doc;
    if (doc === null) return;
    p.doc = null;
    p.reported = Date.now();
    const text = docText(doc);
    known.current = text;
    latest.current.onChange(text);
  };
  // After the next painted frame (a timer set in a frame's callback runs once it is painted), or
  // after a while without one; a flush meanwhile leaves it nothing to do.
  const afterFrame = () => {
    const p = pending.current;
    p.due = true;
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(backup);
      p.due = false;
      flush();
    };
    const backup = setTimeout(go, REPORT_FRAME_WAIT_MS);
    requestAnimationFrame(() => setTimeout(go, 0));
  };
  const report = (doc: Text, key: boolean) => {
    const p = pending.current;
    p.doc = doc;
    if (!key || doc.length <= DEFER_CHANGE_LIMIT) {
      flush();
      return;
    }
    const now = Date.now();
    p.since ??= now;
    const from = now - p.reported < REPORT_LONGEST_MS ? p.reported : p.since;
    // Already on its way: it takes the newest document when it goes.
    if (p.due) return;
    if (p.timer !== null) clearTimeout(p.timer);
    p.timer = setTimeout(
      () => {
        p.timer = null;
        afterFrame();
      },
      Math.max(0, Math.min(REPORT_QUIET_MS, from + REPORT_LONGEST_MS - now)),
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
                // A key that types leaves the report waiting; any other may reach the page's
                // shortcuts, which then act on the newest text.
                if (!typesText(e)) flush();
                return latest.current.onKeyDown(e);
              },
              beforeinput: (e, v) => typeInto(v, e),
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
            carryText(u.startState.doc, u.state.doc, u.changes);
            if (!u.transactions.some((t) => t.annotation(fromValue)))
              report(u.state.doc, u.transactions.every((t) => !t.docChanged || t.isUserEvent('input.type') || t.isUserEvent('delete')));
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
    // Quitting from the tray or switching to another window: the page acts on what it has.
    window.addEventListener('blur', flush);
    return () => {
      window.removeEventListener('blur', flush);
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
    pending.current.doc = null;
    flush();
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
