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
