// The MCP status of the page: pushed by the core after every change, never polled. One
// subscription per page, started by the first view that reads the store.
import { useEffect } from 'preact/hooks';
import { Channel, inShell, mcpApi } from '../../ipc';
import type { McpStatus } from '../../model/services';
import { createStore, type Store } from '../../state/store';

export interface McpStatusStore {
  readonly store: Store<McpStatus | null>;
  /** Subscribes once; a failed subscription may be tried again by the next reader. */
  start(): void;
  /** Calls `listener` with every new status; answers the function that stops it. */
  listen(listener: (status: McpStatus) => void): () => void;
}

export function createMcpStatusStore(subscribe: (channel: Channel<McpStatus>) => Promise<unknown> = mcpApi.subscribe): McpStatusStore {
  const store = createStore<McpStatus | null>(null);
  const listeners = new Set<(status: McpStatus) => void>();
  let subscribed = false;
  return {
    store,
    start() {
      // Outside the desktop shell there is nobody to push a status.
      if (subscribed || !inShell()) return;
      subscribed = true;
      const channel = new Channel<McpStatus>((status) => {
        store.set(status);
        for (const l of [...listeners]) l(status);
      });
      subscribe(channel).catch(() => {
        channel.close();
        subscribed = false;
      });
    },
    listen(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The page's one status store. */
export const mcpStatus = createMcpStatusStore();

/** The latest status, or null until the first arrives; starts the page's subscription. */
export function useMcpStatus(source: McpStatusStore = mcpStatus): McpStatus | null {
  useEffect(() => source.start(), [source]);
  return source.store.state.value;
}
