// The handle between the request editor and the response: drag, double click to reset,
// arrow keys to move it by 5 points.
import type { RefObject } from 'preact';
import { memo } from 'preact/compat';
import { clampSplit, SPLIT_DEFAULT } from '../state/split';

export interface SplitHandleProps {
  container: RefObject<HTMLElement | null>;
  /** The share the user set; null while the default holds. */
  value: number | null;
  onChange(percent: number | null): void;
}

// Memoised: it redraws when the split moves, not on every key in the editor above it.
export const SplitHandle = memo(function SplitHandle({ container, value, onChange }: SplitHandleProps) {
  const height = () => container.current?.getBoundingClientRect().height ?? 0;
  const set = (v: number) => onChange(clampSplit(v, height()));
  // The default's share as drawn, so the keys move on from where the handle is.
  const current = () => {
    if (value !== null) return value;
    const editor = container.current?.firstElementChild?.getBoundingClientRect().height ?? 0;
    return height() > 0 && editor > 0 ? (editor / height()) * 100 : SPLIT_DEFAULT;
  };
  return (
    <div
      class="split-handle"
      role="separator"
      tabIndex={0}
      aria-orientation="horizontal"
      aria-valuenow={Math.round(current())}
      aria-valuemin={10}
      aria-valuemax={90}
      aria-label="Resize request and response"
      title="Drag to resize · double-click to reset"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const el = e.currentTarget;
        el.setPointerCapture?.(e.pointerId);
        document.body.classList.add('resizing-row');
        const move = (ev: PointerEvent) => {
          const box = container.current?.getBoundingClientRect();
          if (box && box.height > 0) set(((ev.clientY - box.top) / box.height) * 100);
        };
        const end = () => {
          document.body.classList.remove('resizing-row');
          el.removeEventListener('pointermove', move);
          el.removeEventListener('pointerup', end);
          el.removeEventListener('pointercancel', end);
        };
        el.addEventListener('pointermove', move);
        el.addEventListener('pointerup', end);
        el.addEventListener('pointercancel', end);
      }}
      onDblClick={() => onChange(null)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          set(current() + (e.key === 'ArrowUp' ? -5 : 5));
        }
      }}
    />
  );
});
