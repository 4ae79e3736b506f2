// The handle between the request editor and the response: drag, double click to reset,
// arrow keys to move it by 5 points.
import type { RefObject } from 'preact';
import { clampSplit, SPLIT_DEFAULT } from '../state/split';

export interface SplitHandleProps {
  container: RefObject<HTMLElement | null>;
  value: number;
  onChange(percent: number): void;
}

export function SplitHandle({ container, value, onChange }: SplitHandleProps) {
  const height = () => container.current?.getBoundingClientRect().height ?? 0;
  const set = (v: number) => onChange(clampSplit(v, height()));
  return (
    <div
      class="split-handle"
      role="separator"
      tabIndex={0}
      aria-orientation="horizontal"
      aria-valuenow={Math.round(value)}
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
      onDblClick={() => set(SPLIT_DEFAULT)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          set(value + (e.key === 'ArrowUp' ? -5 : 5));
        }
      }}
    />
  );
}
