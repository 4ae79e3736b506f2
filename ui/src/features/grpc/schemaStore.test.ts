import { describe, expect, it, vi } from 'vitest';
import { SCHEMA } from './fixtures';
import { createGrpcSchemaStore } from './schemaStore';

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
};

describe('the gRPC schema store', () => {
  it('a cancel aborts the load under way and leaves the entry as it was before it', async () => {
    const store = createGrpcSchemaStore(() => 7);
    await store.load('k', async () => SCHEMA);
    let signal: AbortSignal | null = null;
    // As the command does: it rejects once its signal aborts.
    const pending = (s: AbortSignal) => new Promise<never>((_, reject) => s.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const reload = store.load('k', (s) => ((signal = s), pending(s)), true);
    expect(store.get('k').loading).toBe(true);
    store.cancel('other');
    expect(signal!.aborted).toBe(false);
    store.cancel('k');
    expect(signal!.aborted).toBe(true);
    expect(await reload).toBe(SCHEMA);
    expect(store.get('k')).toEqual({ schema: SCHEMA, error: null, loading: false, at: 7 });
  });

  it('a load runs on while any view holds its key; the last release cancels it', async () => {
    const store = createGrpcSchemaStore();
    const signals: AbortSignal[] = [];
    const pending = (s: AbortSignal) => new Promise<never>((_, reject) => s.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const a = store.hold('k');
    const b = store.hold('k');
    const load = store.load('k', (s) => (signals.push(s), pending(s)));
    a();
    a();
    expect(signals[0].aborted).toBe(false);
    b();
    expect(signals[0].aborted).toBe(true);
    expect(await load).toBeNull();
    expect(store.get('k')).toMatchObject({ loading: false, error: null });
  });

  it('loads once while a load runs, and not again once it has a schema', async () => {
    const store = createGrpcSchemaStore(() => 42);
    const answer = deferred<typeof SCHEMA>();
    const describe = vi.fn(() => answer.promise);
    const first = store.load('k', describe);
    const second = store.load('k', describe);
    expect(store.get('k')).toMatchObject({ loading: true, error: null });
    answer.resolve(SCHEMA);
    expect(await first).toBe(SCHEMA);
    expect(await second).toBeNull();
    expect(await store.load('k', describe)).toBe(SCHEMA);
    expect(describe).toHaveBeenCalledTimes(1);
    expect(store.get('k')).toEqual({ schema: SCHEMA, error: null, loading: false, at: 42 });
  });

  it('does not retry a failure by itself; a forced load does, and the old schema stays under the error', async () => {
    const store = createGrpcSchemaStore(() => 1);
    await store.load('k', async () => SCHEMA);
    const failing = vi.fn(() => Promise.reject({ message: 'connect to 127.0.0.1:1: connection refused', timeline: null }));
    expect(await store.load('k', failing, true)).toBeNull();
    expect(store.get('k')).toEqual({ schema: SCHEMA, error: 'connect to 127.0.0.1:1: connection refused', loading: false, at: 1 });
    await store.load('k', failing);
    expect(failing).toHaveBeenCalledTimes(1);
    await store.load('k', async () => SCHEMA, true);
    expect(store.get('k').error).toBeNull();
  });

  it('keeps keys apart and reads an unknown key as empty', async () => {
    const store = createGrpcSchemaStore();
    await store.load('a', () => Promise.reject('bad'));
    expect(store.get('a').error).toBe('bad');
    expect(store.get('b')).toEqual({ schema: null, error: null, loading: false, at: null });
  });

  it('a declined question changes nothing and only a forced load asks again', async () => {
    const store = createGrpcSchemaStore();
    const describe = vi.fn(async () => null);
    expect(await store.load('k', describe)).toBeNull();
    expect(store.get('k')).toMatchObject({ schema: null, error: null, loading: false });
    await store.load('k', describe);
    expect(describe).toHaveBeenCalledTimes(1);
    await store.load('k', async () => SCHEMA, true);
    expect(store.get('k').schema).toBe(SCHEMA);
  });
});
