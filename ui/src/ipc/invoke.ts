// Calling one command of the core through the shell's bridge.
import { bridge, unavailableText } from './bridge';
import type { Answer, Args, CallName } from './commands';

export interface InvokeOptions {
  /** Aborting rejects with an AbortError and tells the core to stop the command's work. */
  signal?: AbortSignal;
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
  if (!signal) return shell.invoke(cmd, args) as Promise<T>;
  // The bridge carries the signal to the core; the page does not wait for the core to agree.
  const call = shell.invoke(cmd, args, { signal }) as Promise<T>;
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

/** The text a person reads for a failed call: a text as is, else its `message`. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}

/** Calls a command of the core or of the shell with its typed arguments and answer. */
export function call<K extends CallName>(cmd: K, args: Args<K>, options: InvokeOptions = {}): Promise<Answer<K>> {
  return invoke<Answer<K>>(cmd, args as Record<string, unknown>, options);
}
