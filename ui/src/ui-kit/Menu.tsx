// A pop-up menu at a given place. It closes on a press outside it, when the window loses the
// focus, on Escape, and when an entry is chosen (closing first, then the entry acts). It takes
// the keyboard while open: its first entry has the focus, the arrows, Home and End move between
// entries, Tab closes it, and closing gives the focus back to where it was.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { rovingMove } from './roving';

export type MenuEntry =
  | { label: string; run(): void; hint?: string; disabled?: boolean; danger?: boolean }
  | 'separator';

export interface MenuProps {
  entries: MenuEntry[];
  left: number;
  top: number;
  onClose(): void;
  class?: string;
}

const items = (box: HTMLElement | null) => [...(box?.querySelectorAll<HTMLButtonElement>('.menu-item:not(:disabled)') ?? [])];

export function Menu({ entries, left, top, onClose, class: extra }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Layout effect: its cleanup runs while the menu is still in the page, so it can tell whether
  // the focus is still inside.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    items(box.current)[0]?.focus();
    const menu = box.current;
    return () => {
      // Only a focus the menu still holds goes back: a press elsewhere has put it where it belongs.
      if (menu?.contains(document.activeElement) && opener?.isConnected) opener.focus();
    };
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Tab') {
      e.preventDefault();
      close.current();
      return;
    }
    const list = items(box.current);
    const next = rovingMove(e.key, list.indexOf(document.activeElement as HTMLButtonElement), list.length, 'vertical');
    if (next === null) return;
    e.preventDefault();
    list[next].focus();
  };
  useEffect(() => {
    const done = () => close.current();
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) done();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') done();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', done);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', done);
    };
  }, []);
  return (
    <div class={extra ? `menu ${extra}` : 'menu'} role="menu" ref={box} onKeyDown={onKeyDown} style={{ left: `${left}px`, top: `${top}px` }}>
      {entries.map((e, i) =>
        e === 'separator' ? (
          <div key={i} class="menu-sep" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            class={e.danger ? 'menu-item danger' : 'menu-item'}
            role="menuitem"
            disabled={e.disabled}
            onClick={() => {
              close.current();
              e.run();
            }}
          >
            <span>{e.label}</span>
            {e.hint && <span class="menu-hint">{e.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}
