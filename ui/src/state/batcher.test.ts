import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageBatcher } from './batcher';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('MessageBatcher', () => {
  it('applies two messages 10 ms apart in one update, per key in arrival order', () => {
    const apply = vi.fn();
    const b = new MessageBatcher<string>(apply);
    b.push('tab1', 'a');
    vi.advanceTimersByTime(10);
    b.push('tab2', 'x');
    b.push('tab1', 'b');
    vi.advanceTimersByTime(39);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(apply).toHaveBeenCalledTimes(1);
    expect([...apply.mock.calls[0][0]]).toEqual([['tab1', ['a', 'b']], ['tab2', ['x']]]);
  });

  it('starts a new window after a batch and flushes at once when asked', () => {
    const apply = vi.fn();
    const b = new MessageBatcher<number>(apply);
    b.push('k', 1);
    vi.advanceTimersByTime(50);
    b.push('k', 2);
    b.flush();
    expect(apply.mock.calls.map((c) => [...c[0]])).toEqual([[['k', [1]]], [['k', [2]]]]);
    vi.advanceTimersByTime(100);
    b.flush();
    expect(apply).toHaveBeenCalledTimes(2);
  });

  it('drops what is pending on dispose', () => {
    const apply = vi.fn();
    const b = new MessageBatcher<number>(apply);
    b.push('k', 1);
    b.dispose();
    vi.advanceTimersByTime(100);
    expect(apply).not.toHaveBeenCalled();
  });
});
