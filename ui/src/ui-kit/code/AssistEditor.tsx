// The multi-line editor with a completion menu fed by a schema: the code editor itself, the
// variable completion of VariableAssist first, code keys (Tab, Enter with indentation) and a
// menu that opens while typing or on Ctrl+Space.
import type { Ref, VNode } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { CARET_MARKER_ATTR, useVariableAssist, useVariableSources, type VariableSources } from '../variables';
import type { Piece } from './highlight';
import type { EditorControl } from './editorParts';
import { LazySurface as EditorSurface } from './LazySurface';
import {
  acceptItem,
  enterEdit,
  reopensAfter,
  showsUntyped,
  tabEdit,
  typingMayOpen,
  type AssistCompletion,
  type AssistItem,
  type CompleteFn,
  type Edit,
} from './assist';
import './code.css';

export interface AssistEditorProps {
  value: string;
  onChange(text: string): void;
  highlight(text: string, sources: VariableSources | null): Piece[];
  complete: CompleteFn;
  placeholder?: string;
  inputRef?: Ref<EditorControl>;
  className?: string;
  /** Keys the editor does not take. */
  onKeyDown?(e: KeyboardEvent): void;
  /** The caret, on every completion attempt and selection change. */
  onCaret?(caret: number): void;
}

interface Open extends AssistCompletion {
  active: number;
}

const BLUR_CLOSE_MS = 120;
const MENU_ROOM_RIGHT = 470;
const MENU_ROOM_BELOW = 260;
const MENU_ABOVE = 300;

/** Fixed-position placement of the menu under (or, near the bottom, above) the marker. */
export function assistMenuPosition(
  marker: { left: number; top: number; height: number },
  lineHeight: number,
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(marker.left, view.width - MENU_ROOM_RIGHT));
  let top = marker.top + Math.max(marker.height, lineHeight) + 4;
  if (top + MENU_ROOM_BELOW > view.height) top = Math.max(8, marker.top - MENU_ABOVE);
  return { left, top };
}


export function AssistEditor(props: AssistEditorProps) {
  const { value, onChange, highlight, placeholder, inputRef, className } = props;
  const sources = useVariableSources();
  const control = useRef<EditorControl | null>(null);
  const layer = useRef<HTMLElement | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const vars = useVariableAssist({ sources, value, onChange, control, layer });
  const [open, setOpen] = useState<Open | null>(null);
  const [menuAt, setMenuAt] = useState<{ left: number; top: number } | null>(null);
  const openRef = useRef(open);
  openRef.current = open;
  const skipNext = useRef(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const attempt = (explicit: boolean) => {
    const el = control.current;
    if (!el) return;
    const caret = el.selectionEnd ?? el.value.length;
    latest.current.onCaret?.(caret);
    if (el.selectionStart !== el.selectionEnd || vars.marker !== null) return setOpen(null);
    const before = el.value.slice(0, caret);
    if (!explicit && !typingMayOpen(before)) return setOpen(null);
    const answer = latest.current.complete(el.value, caret, explicit);
    if (!answer || answer.items.length === 0) return setOpen(null);
    if (!explicit && answer.start === caret && !showsUntyped(before)) return setOpen(null);
    const prev = openRef.current;
    const active = prev && prev.start === answer.start ? Math.min(prev.active, answer.items.length - 1) : 0;
    setOpen({ ...answer, active });
  };

  // Every change of the value while the text area has the focus, except an accepted item's.
  useEffect(() => {
    if (skipNext.current) {
      skipNext.current = false;
      return;
    }
    if (control.current?.hasFocus) attempt(false);
  }, [value]);

  useEffect(
    () => () => {
      if (blurTimer.current) clearTimeout(blurTimer.current);
    },
    [],
  );

  useLayoutEffect(() => {
    if (!open) return setMenuAt(null);
    const el = control.current;
    const marker = layer.current?.querySelector('[data-assist]');
    if (!el || !marker) return;
    const r = marker.getBoundingClientRect();
    setMenuAt(assistMenuPosition(r, el.lineHeight || 18, { width: window.innerWidth, height: window.innerHeight }));
  }, [open?.start, open?.items.length, value]);

  useEffect(() => {
    const active = menuRef.current?.querySelector('.var-menu-item.active') as HTMLElement | null;
    active?.scrollIntoView?.({ block: 'nearest' });
  }, [open?.active, open !== null]);

  const write = (edit: Edit, skip: boolean, then?: () => void) => {
    const el = control.current;
    if (!el) return;
    if (skip) skipNext.current = true;
    el.replace(edit.value, edit.caret);
    el.focus();
    then?.();
  };

  const accept = (item: AssistItem) => {
    const el = control.current;
    const now = openRef.current;
    if (!el || !now) return;
    const edit = acceptItem(el.value, el.selectionEnd ?? el.value.length, now.start, item);
    setOpen(null);
    write(edit, true, () => {
      if (reopensAfter(edit.value.slice(0, edit.caret))) attempt(true);
    });
  };

  const onKeyDown = (e: KeyboardEvent): boolean => {
    if (vars.onKeyDown(e)) return true;
    const el = control.current;
    if (!el) return false;
    const now = openRef.current;
    if (now && now.items.length > 0) {
      const n = now.items.length;
      const take = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      switch (e.key) {
        case 'ArrowDown':
          take();
          setOpen({ ...now, active: (now.active + 1) % n });
          return true;
        case 'ArrowUp':
          take();
          setOpen({ ...now, active: (now.active - 1 + n) % n });
          return true;
        case 'Enter':
        case 'Tab':
          take();
          accept(now.items[Math.min(now.active, n - 1)]);
          return true;
        case 'Escape':
          take();
          setOpen(null);
          return true;
      }
    }
    if (e.key === ' ' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      attempt(true);
      return true;
    }
    const from = el.selectionStart;
    const to = el.selectionEnd;
    if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      write(tabEdit(el.value, from, to), false);
      return true;
    }
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey) {
      e.preventDefault();
      write(enterEdit(el.value, from, to), false);
      return true;
    }
    props.onKeyDown?.(e);
    return e.defaultPrevented;
  };

  const onBlur = () => {
    vars.onBlur();
    if (blurTimer.current) clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => {
      blurTimer.current = null;
      if (!control.current?.hasFocus) setOpen(null);
    }, BLUR_CLOSE_MS);
  };

  const onSelection = () => {
    vars.onSelectionChange();
    const el = control.current;
    if (el) latest.current.onCaret?.(el.selectionEnd);
  };

  let marker: { at: number; attr: string } | null = null;
  if (vars.marker !== null) marker = { at: vars.marker, attr: CARET_MARKER_ATTR };
  else if (open) marker = { at: open.start, attr: 'data-assist' };

  let menu: VNode | null = null;
  if (open) {
    const activeItem = open.items[Math.min(open.active, open.items.length - 1)];
    menu = createPortal(
      <div
        ref={menuRef}
        class="var-menu assist-menu"
        role="listbox"
        style={menuAt ? { left: `${menuAt.left}px`, top: `${menuAt.top}px` } : { visibility: 'hidden' }}
        onMouseDown={(e) => e.preventDefault()}
      >
        {open.items.map((item, i) => (
          <div
            key={`${i}:${item.label}`}
            role="option"
            aria-selected={i === open.active}
            class={`var-menu-item var-item${i === open.active ? ' active' : ''}`}
            onMouseMove={() => i !== openRef.current?.active && setOpen({ ...open, active: i })}
            onClick={() => accept(item)}
          >
            <span class="var-item-name">{item.label}</span>
            <span class="var-item-detail">{item.detail ?? ''}</span>
            {item.kind && <span class={`var-menu-badge assist-kind var-item-badge ${item.kind}`}>{item.kind}</span>}
          </div>
        ))}
        {activeItem?.doc && <div class="assist-doc">{activeItem.doc}</div>}
      </div>,
      document.body,
    ) as VNode;
  }

  return (
    <EditorSurface
      className={`code-editor colouring assist-editor${className ? ` ${className}` : ''}`}
      value={value}
      onChange={onChange}
      colour={highlight}
      sources={sources}
      placeholder={placeholder}
      marker={marker}
      control={control}
      layer={layer}
      inputRef={inputRef}
      onKeyDown={onKeyDown}
      onSelection={onSelection}
      onClick={() => setOpen(null)}
      onBlur={onBlur}
      onPointerMove={vars.onPointerMove}
      onPointerLeave={vars.onPointerLeave}
    >
      {vars.popups}
      {menu}
    </EditorSurface>
  );
}
