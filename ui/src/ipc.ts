// The page's side of the command channel. The desktop shell injects `window.__MOLVEK__`
// before any script runs; in a plain browser it is absent and every call fails with a
// clear message instead of hanging.

export interface EventMessage {
  event: string;
  payload: unknown;
}

/** What the shell's injected bridge offers. */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): { id: number; toJSON(): string; close?(): void };
  /** The handler receives {event, payload}. */
  listen(event: string, handler: (message: EventMessage) => void): (() => void) | Promise<() => void>;
}

declare global {
  interface Window {
    __MOLVEK__?: ShellBridge;
  }
}

export interface InvokeOptions {
  /** Aborting drops the answer and rejects with an AbortError; the core may still finish the job. */
  signal?: AbortSignal;
}

function bridge(): ShellBridge | undefined {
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

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** Whether a rejection came from aborting the call's signal. */
export function isAbort(e: unknown): boolean {
  return e instanceof DOMException && e.name === 'AbortError';
}

/**
 * Calls one command with its named arguments (camelCase keys). Resolves with the command's
 * JSON value; rejects with its error value (as a rule a text, an object with `message` for
 * the sending commands), or with an AbortError once `signal` aborts.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(unavailableText(cmd));
  const { signal } = options;
  if (signal?.aborted) return Promise.reject(abortError());
  const call = shell.invoke(cmd, args) as Promise<T>;
  if (!signal) return call;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    call.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/**
 * A per-call channel: pass it as a command argument and the core's messages for that call
 * reach `onMessage` in order, also after the command has answered. Outside the shell it
 * never receives anything (the command it is passed to fails anyway).
 */
export class Channel<T> {
  readonly id: number;
  private readonly wire: string;
  private readonly release?: () => void;

  constructor(onMessage: (message: T) => void) {
    const shell = bridge();
    if (shell) {
      const handle = shell.channel((m) => onMessage(m as T));
      this.id = handle.id;
      this.wire = handle.toJSON();
      this.release = handle.close?.bind(handle);
    } else {
      this.id = -1;
      this.wire = '__CHANNEL__:-1';
    }
  }

  /** Stops delivery to the handler (later messages of the call are dropped). */
  close(): void {
    this.release?.();
  }

  /** The form the core decodes: "__CHANNEL__:<id>". */
  toJSON(): string {
    return this.wire;
  }
}

/**
 * Subscribes to a broadcast event of the core. Returns the function that ends the
 * subscription; outside the shell nothing is subscribed.
 */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const shell = bridge();
  if (!shell) return () => {};
  let stopped = false;
  let stop: (() => void) | undefined;
  const result = shell.listen(event, (message) => {
    if (!stopped) handler(message?.payload as T);
  });
  if (typeof result === 'function') stop = result;
  else
    void Promise.resolve(result).then((fn) => {
      if (stopped) fn();
      else stop = fn;
    });
  return () => {
    if (stopped) return;
    stopped = true;
    stop?.();
  };
}

/** The text a person reads for a failed call: a text as is, else its `message`. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}
