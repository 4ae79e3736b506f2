// A pop-up menu at a given place. It closes on a press outside it, when the window loses the
// focus, on Escape, and when an entry is chosen (closing first, then the entry acts).
import { useEffect, useRef } from 'preact/hooks';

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

export function Menu({ entries, left, top, onClose, class: extra }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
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
    <div class={extra ? `menu ${extra}` : 'menu'} role="menu" ref={box} style={{ left: `${left}px`, top: `${top}px` }}>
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
