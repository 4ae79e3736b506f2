import { describe, expect, it } from 'vitest';
import { createRequestLog, LOG_LIMIT, type NewLogEntry } from './requestLog';

const entry = (name: string): NewLogEntry => ({
  source: 'send', name, method: 'GET', url: 'http://h/', status: 200, timeMs: 1, sizeBytes: 1, error: null, timeline: null,
});

describe('request log', () => {
  it('keeps the last 300, drops the oldest, and never reuses an id, also across a clear', () => {
    const log = createRequestLog();
    const seen: number[] = [];
    log.subscribe((entries) => seen.push(entries.length));
    for (let i = 1; i <= LOG_LIMIT + 1; i += 1) log.append(entry(`r${i}`), 1000 + i);
    const entries = log.store.get();
    expect(entries).toHaveLength(LOG_LIMIT);
    expect(entries[0]).toMatchObject({ id: 2, name: 'r2', at: 1002 });
    expect(entries[LOG_LIMIT - 1]).toMatchObject({ id: 301, name: 'r301' });
    log.clear();
    expect(log.store.get()).toEqual([]);
    expect(log.append(entry('after')).id).toBe(302);
    expect(seen.slice(-3)).toEqual([LOG_LIMIT, 0, 1]);
  });

  it('stops notifying after unsubscribe', () => {
    const log = createRequestLog(2);
    let calls = 0;
    const stop = log.subscribe(() => (calls += 1));
    log.append(entry('a'));
    stop();
    log.append(entry('b'));
    expect(calls).toBe(1);
  });
});
