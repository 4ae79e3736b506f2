// Calling one command of the core through the shell's bridge.
import { bridge, unavailableText, type ShellBridge } from './bridge';
import { bytesSliced, parseSliced, stringifySliced, utf8Parts } from './slicedJson';
import type { Answer, Args, CallName } from './commands';

export interface InvokeOptions {
  /** Aborting rejects with an AbortError and tells the core to stop the command's work. */
  signal?: AbortSignal;
  /**
   * The arguments or the answer may be many MB (a workspace, an import): both are written and
   * read in slices, so the page keeps drawing frames meanwhile.
   */
  large?: boolean;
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
  if (options.large && shell.slices) return abortable(invokeLarge<T>(shell, cmd, args, signal), signal);
  if (!signal) return shell.invoke(cmd, args) as Promise<T>;
  // The bridge carries the signal to the core; the page does not wait for the core to agree.
  return abortable(shell.invoke(cmd, args, { signal }) as Promise<T>, signal);
}

/** Arguments above this many characters go as bytes (a POST body), below as a script message. */
const LARGE_ARGS_CHARS = 1 << 20;

/**
 * The arguments written in slices; when large, their UTF-8 bytes go in uploads of a few MB
 * (or as one body where the bridge takes no uploads). The answer is read in slices.
 */
async function invokeLarge<T>(shell: ShellBridge, cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<T> {
  const texts = await stringifySliced(args);
  if (signal?.aborted) throw abortError();
  const size = texts.reduce((n, t) => n + t.length, 0);
  const read = (answer: string[]) => parseSliced(answer);
  // Small arguments keep the script message, which also carries an abort to the core.
  if (size <= LARGE_ARGS_CHARS) return (await shell.invoke(cmd, args, { signal, read })) as T;
  if (shell.uploads) return (await shell.invoke(cmd, {}, { signal, parts: utf8Parts(texts), read })) as T;
  const body = await bytesSliced(texts);
  if (signal?.aborted) throw abortError();
  return (await shell.invoke(cmd, {}, { signal, body, read })) as T;
}

/** `call`, rejecting with an AbortError at once when `signal` aborts. */
function abortable<T>(call: Promise<T>, signal?: AbortSignal): Promise<T> {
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
