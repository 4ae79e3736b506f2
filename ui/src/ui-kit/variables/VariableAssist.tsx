// Completion after "{{" and hover cards over references, attached to one text control (a
// one-line field, or the code editor seen as a text area) and the layer that shows its coloured
// tokens.
import type { RefObject, VNode } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { VariableSources } from '../../state/derived';
import { acceptCompletion, completionAt, completionIn, completionItems, type CompletionContext, type CompletionItem } from './references';
import { VariableCard, type Box } from './VariableCard';

/** What the assist needs of its control; a field has it, and so has the code editor's handle. */
export interface TextControl {
  readonly value: string;
  readonly selectionStart: number | null;
  readonly selectionEnd: number | null;
  focus(): void;
  setSelectionRange(from: number, to: number): void;
  /** Set where the control is not itself the focused element. */
  readonly hasFocus?: boolean;
  /** Set where the control is not an element whose style gives it. */
  readonly lineHeight?: number;
  /** At most `max` characters just before `caret`, where reading them costs less than the whole value. */
  textBefore?(caret: number, max: number): string;
}

/** How much text before the caret the completion reads first; a longer name or gap reads the whole value. */
const COMPLETION_WINDOW = 256;

/**
 * The reference being typed at `caret`: a key in a text of megabytes reads a few hundred
 * characters of it, near its start as far into it (the whole value of a long editor is a copy of
 * all its text).
 */
function completionOf(el: TextControl, caret: number): CompletionContext | null {
  if (el.textBefore) {
    const before = el.textBefore(caret, COMPLETION_WINDOW);
    const near = completionIn(before, caret - before.length);
    if (near !== undefined) return near;
  }
  return completionAt(el.value, caret);
}

const focused = (el: TextControl) => el.hasFocus ?? (document.activeElement as unknown) === el;
const lineHeightOf = (el: TextControl) => (el instanceof Element ? parseFloat(getComputedStyle(el).lineHeight) : (el.lineHeight ?? NaN)) || 18;

export interface AssistOptions {
  sources: VariableSources | null;
  value: string;
  onChange(text: string): void;
  control: RefObject<TextControl | null>;
  layer: RefObject<HTMLElement | null>;
}

export interface Assist {
  /** True when the key was taken: the caller's own key handling must not see it. */
  onKeyDown(e: KeyboardEvent): boolean;
  onPointerMove(e: MouseEvent): void;
  onPointerLeave(): void;
  /** The caret or the selection may have moved (key release, pointer release, select). */
  onSelectionChange(): void;
  onBlur(): void;
  popups: VNode | null;
  /** Where the layer puts its zero-width caret marker: the completion's start, or null. */
  marker: number | null;
}

interface Completion {
  start: number;
  query: string;
  active: number;
}

export const CARET_MARKER_ATTR = 'data-var-caret';
const BLUR_CLOSE_MS = 120;
const MENU_WIDTH_ROOM = 470;
const MENU_ROOM = 200;
const MENU_HEIGHT_UP = 268;

/** Fixed-position placement of the menu from the caret marker's box and the control's line height. */
export function menuPosition(marker: Box, lineHeight: number, view: { width: number; height: number }): { left: number; top: number } {
  const left = Math.max(8, Math.min(marker.left, view.width - MENU_WIDTH_ROOM));
  let top = marker.top + Math.max(marker.height, lineHeight) + 4;
  if (top + MENU_ROOM > view.height) top = Math.max(8, marker.top - MENU_HEIGHT_UP);
  return { left, top };
}

function sameBox(a: Box, b: Box): boolean {
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

export function useVariableAssist({ sources, value, onChange, control, layer }: AssistOptions): Assist {
  const [completion, setCompletion] = useState<Completion | null>(null);
  const [hover, setHover] = useState<{ name: string; box: Box } | null>(null);
  const [menuAt, setMenuAt] = useState<{ left: number; top: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const completionRef = useRef(completion);
  completionRef.current = completion;

  const items: CompletionItem[] = useMemo(
    () => (completion && sources ? completionItems(completion.query, sources) : []),
    [completion?.query, sources],
  );

  const evaluate = () => {
    const el = control.current;
    if (!sources || !el) return;
    if (el.selectionStart !== el.selectionEnd) return setCompletion(null);
    const at = completionOf(el, el.selectionEnd ?? el.value.length);
    if (!at) return setCompletion(null);
    const open = completionRef.current;
    if (open && open.start === at.start) {
      if (open.query !== at.query) setCompletion({ ...at, active: 0 });
      return;
    }
    setCompletion({ ...at, active: 0 });
  };

  // After every change of the value while the control has the focus.
  useEffect(() => {
    if (control.current && focused(control.current)) evaluate();
    else if (!sources) setCompletion(null);
  }, [value, sources]);

  useEffect(
    () => () => {
      if (blurTimer.current) clearTimeout(blurTimer.current);
    },
    [],
  );

  const showsMenu = completion !== null && items.length > 0;

  useLayoutEffect(() => {
    if (!showsMenu) return setMenuAt(null);
    const el = control.current;
    const marker = layer.current?.querySelector(`[${CARET_MARKER_ATTR}]`) ?? (el instanceof Element ? el : null);
    if (!marker || !el) return;
    const r = marker.getBoundingClientRect();
    setMenuAt(menuPosition(r, lineHeightOf(el), { width: window.innerWidth, height: window.innerHeight }));
  }, [showsMenu, completion?.start, value]);

  useEffect(() => {
    const active = menuRef.current?.querySelector('[aria-selected="true"]') as HTMLElement | null;
    active?.scrollIntoView?.({ block: 'nearest' });
  }, [completion?.active, showsMenu]);

  const accept = (name: string) => {
    const el = control.current;
    const open = completionRef.current;
    if (!el || !open) return;
    const caret = el.selectionEnd ?? el.value.length;
    const next = acceptCompletion(el.value, caret, open.start, name);
    setCompletion(null);
    onChange(next.value);
    requestAnimationFrame(() => {
      const now = control.current;
      if (!now) return;
      now.focus();
      now.setSelectionRange(next.caret, next.caret);
    });
  };

  const onKeyDown = (e: KeyboardEvent): boolean => {
    if (!showsMenu || !completion) return false;
    const n = items.length;
    switch (e.key) {
      case 'ArrowDown':
        setCompletion({ ...completion, active: (completion.active + 1) % n });
        break;
      case 'ArrowUp':
        setCompletion({ ...completion, active: (completion.active - 1 + n) % n });
        break;
      case 'Enter':
      case 'Tab':
        accept(items[Math.min(completion.active, n - 1)].name);
        break;
      case 'Escape':
        setCompletion(null);
        break;
      default:
        return false;
    }
    e.preventDefault();
    e.stopPropagation();
    return true;
  };

  const completing = () => {
    const el = control.current;
    if (!el || !focused(el)) return false;
    return completionOf(el, el.selectionEnd ?? 0) !== null;
  };

  const onPointerMove = (e: MouseEvent) => {
    const root = layer.current;
    if (!sources || !root) return;
    if (completing()) return setHover(null);
    for (const tok of Array.from(root.querySelectorAll<HTMLElement>('.var-tok'))) {
      for (const r of Array.from(tok.getClientRects())) {
        if (e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom) {
          const name = tok.dataset.var ?? tok.dataset.name ?? '';
          const box = { left: r.left, top: r.top, width: r.width, height: r.height };
          setHover((h) => (h && h.name === name && sameBox(h.box, box) ? h : { name, box }));
          return;
        }
      }
    }
    setHover(null);
  };

  const onBlur = () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => {
      blurTimer.current = null;
      if (!control.current || !focused(control.current)) setCompletion(null);
    }, BLUR_CLOSE_MS);
  };

  let popups: VNode | null = null;
  if (showsMenu && completion) {
    const active = Math.min(completion.active, items.length - 1);
    popups = createPortal(
      <div
        ref={menuRef}
        class="var-menu"
        role="listbox"
        style={menuAt ? { left: `${menuAt.left}px`, top: `${menuAt.top}px` } : { visibility: 'hidden' }}
        onMouseDown={(e) => e.preventDefault()}
      >
        {items.map((item, i) => (
          <div
            key={item.name}
            role="option"
            aria-selected={i === active}
            class={`var-item${i === active ? ' active' : ''}${item.dynamic ? ' dynamic' : ''}`}
            onMouseMove={() => i !== completion.active && setCompletion({ ...completion, active: i })}
            onClick={() => accept(item.name)}
          >
            <span class="var-item-name">{item.name}</span>
            <span class="var-item-detail">{item.detail}</span>
            <span class="var-item-badge">{item.badge}</span>
          </div>
        ))}
      </div>,
      document.body,
    ) as VNode;
  } else if (hover && sources && !completion) {
    popups = createPortal(<VariableCard name={hover.name} sources={sources} box={hover.box} />, document.body) as VNode;
  }

  return {
    onKeyDown,
    onPointerMove,
    onPointerLeave: () => setHover(null),
    onSelectionChange: evaluate,
    onBlur,
    popups,
    marker: showsMenu && completion ? completion.start : null,
  };
}
