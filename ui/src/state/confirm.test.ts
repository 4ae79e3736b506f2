import { describe, expect, it } from 'vitest';
import { createConfirmer } from './confirm';
import type { Environment } from '../model/types';

const prod: Environment = { id: 'p', name: 'prod', variables: [], protected: true };
const dev: Environment = { id: 'd', name: 'dev', variables: [] };

describe('protected confirmation', () => {
  it('answers yes at once without an environment or for one that is not protected', async () => {
    const c = createConfirmer();
    expect(await c.ask(null, 'GET x')).toBe(true);
    expect(await c.ask(dev, 'GET x')).toBe(true);
    expect(c.pending.get()).toBeNull();
  });

  it('asks, answers no to a second question while one is open, and remembers "until restart" except for a forced ask', async () => {
    const c = createConfirmer();
    const first = c.ask(prod, 'GET https://prod/x');
    expect(c.pending.get()?.text).toBe('GET https://prod/x');
    expect(await c.ask(prod, 'GET again')).toBe(false);
    c.pending.get()!.answer(true, true);
    expect(await first).toBe(true);
    expect(await c.ask(prod, 'GET later')).toBe(true);
    const forced = c.ask(prod, 'load test', true);
    expect(c.pending.get()?.text).toBe('load test');
    c.pending.get()!.answer(false, false);
    expect(await forced).toBe(false);
  });

  it('a yes without the box asks again next time; a stale answer does nothing', async () => {
    const c = createConfirmer();
    const first = c.ask(prod, 'one');
    const stale = c.pending.get()!;
    stale.answer(true, false);
    expect(await first).toBe(true);
    const second = c.ask(prod, 'two');
    stale.answer(true, true);
    expect(c.pending.get()?.text).toBe('two');
    c.pending.get()!.answer(false, true);
    expect(await second).toBe(false);
    expect(c.pending.get()).toBeNull();
    void c.ask(prod, 'three');
    expect(c.pending.get()?.text).toBe('three');
  });
});
