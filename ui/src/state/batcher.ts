// Collects the messages that arrive on command channels and applies them at most every
// 50 ms, one update per key, in arrival order.

export const BATCH_MS = 50;

export class MessageBatcher<M> {
  private pending = new Map<string, M[]>();
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly applyBatch: (batch: Map<string, M[]>) => void) {}

  push(key: string, message: M): void {
    const list = this.pending.get(key);
    if (list) list.push(message);
    else this.pending.set(key, [message]);
    if (this.timer === undefined) this.timer = setTimeout(() => this.flush(), BATCH_MS);
  }

  /** Applies what is pending now (when the command answers or fails). */
  flush(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.pending.size === 0) return;
    const batch = this.pending;
    this.pending = new Map();
    this.applyBatch(batch);
  }

  /** Drops what is pending (the page goes away). */
  dispose(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.pending = new Map();
  }
}
