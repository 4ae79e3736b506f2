// A stand-in for the desktop shell's bridge in Vitest: commands answer from handlers the
// test gives, every call is recorded, and the test can push channel messages and events.
import type { ShellBridge } from '../bridge';

/** A handler sees the call's signal, as the core sees its cancellation. */
export type Handler = (args: Record<string, unknown>, signal?: AbortSignal) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  /** The signal the page passed, which the real bridge carries to the core. */
  signal?: AbortSignal;
}

export interface IpcDouble {
  calls: Call[];
  /** Calls of one command, in order. */
  callsOf(cmd: string): Call[];
  /** Sets or replaces the handler of a command. */
  handle(cmd: string, handler: Handler): void;
  /** Delivers a message on a channel the page created. */
  send(channelId: number, message: unknown): void;
  /** Broadcasts an event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  /** How many listeners an event has now. */
  listenerCount(event: string): number;
  uninstall(): void;
}

/**
 * Installs the double as `window.__MOLVEK__`. A command without a handler rejects with
 * "unknown command"; a handler that throws rejects with what it threw.
 */
export function installIpcDouble(handlers: Record<string, Handler> = {}): IpcDouble {
  const table = new Map(Object.entries(handlers));
  const calls: Call[] = [];
  const channels = new Map<number, (m: unknown) => void>();
  const listeners = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>();
  let nextChannel = 1;

  const bridge: ShellBridge = {
    invoke(cmd, args, options) {
      const signal = options?.signal;
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), ...(signal ? { signal } : {}) });
      const handler = table.get(cmd);
      if (!handler) return Promise.reject(`unknown command ${cmd}`);
      try {
        return Promise.resolve(handler(args ?? {}, signal));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { id, toJSON: () => `__CHANNEL__:${id}`, close: () => void channels.delete(id) };
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
  window.__MOLVEK__ = bridge;

  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    handle: (cmd, handler) => void table.set(cmd, handler),
    send(channelId, message) {
      // Like the shell, a message for a closed or unknown channel is dropped.
      channels.get(channelId)?.(message);
    },
    emit(event, payload) {
      // The shell hands listeners {event, payload}, as the real bridge does.
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      delete window.__MOLVEK__;
    },
  };
}
