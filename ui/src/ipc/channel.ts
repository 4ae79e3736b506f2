// Per-call channels and broadcast events of the core.
import { bridge } from './bridge';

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
