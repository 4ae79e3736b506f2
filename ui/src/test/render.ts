// Renders Preact views into a fresh element with every effect flushed, and moves fake time
// forward the same way, so hook timers start exactly when the view commits.
import { options, render, type VNode } from 'preact';
import { act } from 'preact/test-utils';
import { vi } from 'vitest';

// Effects run right after each commit instead of after the next frame, so a timer that an
// effect starts begins at the moment the state changed.
(options as { requestAnimationFrame?: (cb: () => void) => void }).requestAnimationFrame = (cb) => queueMicrotask(cb);

export interface Mounted {
  container: HTMLElement;
  unmount(): void;
}

const mounted = new Set<HTMLElement>();

export function mount(view: VNode): Mounted {
  const container = document.createElement('div');
  document.body.appendChild(container);
  mounted.add(container);
  act(() => render(view, container));
  return {
    container,
    unmount() {
      act(() => render(null, container));
      container.remove();
      mounted.delete(container);
    },
  };
}

/** Unmounts everything mount() left on the page. */
export function unmountAll(): void {
  for (const c of [...mounted]) {
    act(() => render(null, c));
    c.remove();
  }
  mounted.clear();
}

/** Advances fake timers by `ms`, settling promises, renders and effects between timers. */
export async function tick(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}
