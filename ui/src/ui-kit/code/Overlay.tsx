// The layout both code editors share: a text area over a coloured copy of the same text with
// the same metrics, the copy scrolled with it, and whatever pops up over both.
import type { ComponentChildren, Ref, RefObject, VNode } from 'preact';
import type { Piece } from './highlight';
import { renderPieces } from './Pieces';

export function assignRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref) ref.current = value;
}

/** Keeps the coloured copy at the text area's scroll position. */
export function followScroll(control: RefObject<HTMLTextAreaElement | null>, layer: RefObject<HTMLPreElement | null>): void {
  const el = control.current;
  const copy = layer.current;
  if (!el || !copy) return;
  copy.scrollTop = el.scrollTop;
  copy.scrollLeft = el.scrollLeft;
}

export interface OverlayProps {
  /** Classes of the box, of the copy and of the text area. */
  classes: { box: string; layer: string; input: string };
  pieces: Piece[];
  marker?: { at: number; node: VNode };
  value: string;
  placeholder?: string;
  control: RefObject<HTMLTextAreaElement | null>;
  layer: RefObject<HTMLPreElement | null>;
  inputRef?: Ref<HTMLTextAreaElement>;
  onChange(text: string): void;
  onScroll(): void;
  onKeyDown(e: KeyboardEvent): void;
  onSelection(): void;
  onBlur(): void;
  onClick?(): void;
  onPointerMove(e: MouseEvent): void;
  onPointerLeave(): void;
  /** The popups over the editor. */
  children?: ComponentChildren;
}

export function Overlay(p: OverlayProps) {
  return (
    <div class={p.classes.box} onMouseMove={p.onPointerMove} onMouseLeave={p.onPointerLeave}>
      <pre class={p.classes.layer} ref={p.layer} aria-hidden="true">
        {renderPieces(p.pieces, p.marker)}
        {'\n'}
      </pre>
      <textarea
        ref={(el) => {
          p.control.current = el;
          assignRef(p.inputRef, el);
        }}
        class={p.classes.input}
        value={p.value}
        placeholder={p.placeholder}
        spellcheck={false}
        onInput={(e) => p.onChange(e.currentTarget.value)}
        onScroll={p.onScroll}
        onKeyDown={p.onKeyDown}
        onKeyUp={p.onSelection}
        onMouseUp={p.onSelection}
        onSelect={p.onSelection}
        onClick={p.onClick}
        onBlur={p.onBlur}
      />
      {p.children}
    </div>
  );
}
