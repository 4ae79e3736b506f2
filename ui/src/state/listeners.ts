// Module-level stores tell the views that show them through a set of listeners.
import { useEffect, useState } from 'preact/hooks';

export type Listener = () => void;

/** Calls every listener; one that unsubscribes meanwhile does not disturb the others. */
export function notify(listeners: Set<Listener>): void {
  for (const l of [...listeners]) l();
}

/** Redraws the calling view whenever the store notifies its listeners. */
export function useListeners(listeners: Set<Listener>): void {
  const [, bump] = useState(0);
  useEffect(() => {
    const l = () => bump((n) => n + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, [listeners]);
}
