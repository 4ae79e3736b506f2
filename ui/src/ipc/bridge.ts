// The desktop shell injects `window.__MOLVEK__` before any script runs; in a plain browser
// it is absent and every call fails with a clear message instead of hanging.

export interface EventMessage {
  event: string;
  payload: unknown;
}

export interface BridgeCallOptions {
  /** Aborting tells the core to stop the command's work; the bridge rejects the call. */
  signal?: AbortSignal;
  /** Reads the answer from its texts (its parts in order) instead of one JSON.parse. */
  read?: (texts: string[]) => Promise<unknown>;
  /** The arguments' JSON text in UTF-8, sent instead of `args` (only where `slices` is true). */
  body?: Uint8Array;
  /**
   * The arguments' JSON text in UTF-8, cut into parts that go one upload each before the call
   * (only where `uploads` is true): the engine then never copies one body of hundreds of MB on
   * the page's thread. Aborting `signal` stops the uploads.
   */
  parts?: AsyncIterable<Uint8Array>;
}

/** What the shell's injected bridge offers. */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>, options?: BridgeCallOptions): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): { id: number; toJSON(): string; close?(): void };
  /** The handler receives {event, payload}. */
  listen(event: string, handler: (message: EventMessage) => void): (() => void) | Promise<() => void>;
  /**
   * The page just let go of large values (answers of many MB): the engine collects them soon
   * instead of at the page's next allocations. Absent where the shell cannot ask for that.
   */
  collectSoon?(): void;
  /** The bridge takes the options `body` and `read`. */
  slices?: boolean;
  /** The bridge takes the option `parts`. */
  uploads?: boolean;
}

declare global {
  interface Window {
    __MOLVEK__?: ShellBridge;
  }
}

export function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__MOLVEK__;
}

/** Whether the page runs inside the desktop shell. */
export function inShell(): boolean {
  return bridge() !== undefined;
}

/** The error text of a call made outside the desktop shell. */
export function unavailableText(cmd: string): string {
  return `Molvek's desktop shell is not available here: command \`${cmd}\` cannot run`;
}
