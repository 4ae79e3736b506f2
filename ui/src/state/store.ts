// The page's one store pattern: a store holds its state in a signal and changes it only
// through its own functions, each setting a whole new value. A view that reads `.value`
// (or a store's `get()`) while it renders redraws when that value changes; code outside
// views may `subscribe`. Late answers apply updates to the latest value, never a stale copy.
import { batch, computed, effect, signal, type ReadonlySignal, type Signal } from '@preact/signals';

export { batch, computed, effect, signal, type ReadonlySignal, type Signal };

export interface Store<T> {
  /** The current value; read inside a view's render to redraw it on change. */
  readonly state: ReadonlySignal<T>;
  get(): T;
  /** A new value, or a change applied to the latest one. */
  set(next: T | ((prev: T) => T)): void;
}

export function createStore<T>(initial: T): Store<T> {
  const state = signal(initial);
  return {
    state,
    get: () => state.value,
    set(next) {
      state.value = typeof next === 'function' ? (next as (prev: T) => T)(state.peek()) : next;
    },
  };
}
