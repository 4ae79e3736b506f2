// A component whose code is a chunk of its own, fetched from the app's scheme the first time it
// is drawn, so the page at start parses and keeps only what it shows. Until the chunk is in it
// draws nothing; a chunk that fails to load says so in the place of the component.
import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): (props: P) => JSX.Element | null {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const once = () => {
    // A failed load is not kept: the next draw tries again.
    pending ??= load().then(
      (c) => (loaded = c),
      (e) => {
        pending = null;
        throw e;
      },
    );
    return pending;
  };
  function LazyComponent(props: P) {
    const [state, setState] = useState<{ component: ComponentType<P> | null; error: string | null }>({ component: loaded, error: null });
    useEffect(() => {
      if (state.component) return;
      let live = true;
      once().then(
        (component) => live && setState({ component, error: null }),
        (e) => live && setState({ component: null, error: String(e instanceof Error ? e.message : e) }),
      );
      return () => {
        live = false;
      };
    }, []);
    if (state.error !== null) return <p class="lazy-failed" role="alert">This part of the window did not load: {state.error}</p>;
    const Component = state.component;
    return Component ? <Component {...props} /> : null;
  }
  return LazyComponent;
}
