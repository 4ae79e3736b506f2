// A component whose code is a chunk of its own, fetched from the app's scheme the first time it
// is drawn, so the page at start parses and keeps only what it shows. Until the chunk is in it
// draws nothing; a chunk that fails to load says so in the place of the component.
import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

/** A value from a chunk of its own: there at once once loaded, loaded at most once at a time. */
export interface Lazy<T> {
  /** The value, or null until its chunk is in. */
  readonly loaded: T | null;
  load(): Promise<T>;
}

export function lazyValue<T>(load: () => Promise<T>): Lazy<T> {
  let loaded: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    get loaded() {
      return loaded;
    },
    load() {
      // A failed load is not kept: the next draw tries again.
      pending ??= load().then(
        (v) => (loaded = v),
        (e) => {
          pending = null;
          throw e;
        },
      );
      return pending;
    },
  };
}

/** The lazy value for a view: null until it is in (its load started by the first draw), or the load's error. */
export function useLazy<T>(lazy: Lazy<T>): { value: T | null; error: string | null } {
  const [state, setState] = useState<{ value: T | null; error: string | null }>({ value: lazy.loaded, error: null });
  useEffect(() => {
    if (state.value !== null) return;
    let live = true;
    lazy.load().then(
      (value) => live && setState({ value, error: null }),
      (e) => live && setState({ value: null, error: String(e instanceof Error ? e.message : e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

/** What stands in the place of a part whose chunk did not load. */
export function LoadFailed({ error }: { error: string }) {
  return (
    <p class="lazy-failed" role="alert">
      This part of the window did not load: {error}
    </p>
  );
}

/** A lazy component; `load` fetches its chunk ahead of the first draw. */
export type LazyComponent<P> = ((props: P) => JSX.Element | null) & { load(): Promise<void> };

export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  const lazy = lazyValue(load);
  function LazyComponent(props: P) {
    const { value: Component, error } = useLazy(lazy);
    if (error !== null) return <LoadFailed error={error} />;
    return Component ? <Component {...props} /> : null;
  }
  return Object.assign(LazyComponent, { load: () => lazy.load().then(() => undefined) });
}
