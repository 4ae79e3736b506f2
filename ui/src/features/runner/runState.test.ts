import { describe, expect, it } from 'vitest';
import type { RequestResult } from '../../model/runner';
import { IDLE_RUN, runStep, type RunView } from './runState';

const result = (iteration: number, requestId: string): RequestResult => ({
  iteration, requestId, name: requestId, method: 'GET', url: 'http://127.0.0.1/', status: 200, timeMs: 1, error: null,
  assertions: [], extracted: {}, passed: true, response: null,
});

describe('runStep', () => {
  it('appends results into one map, follows the newest iteration only while following, and starts afresh', () => {
    let s: RunView = runStep(IDLE_RUN, { type: 'start' });
    const map = s.results;
    s = runStep(s, { type: 'result', result: result(0, 'a'), follow: true });
    s = runStep(s, { type: 'result', result: result(1, 'a'), follow: false });
    // A long run must not copy the map for every result.
    expect(s.results).toBe(map);
    expect([s.results.size, s.count, s.latest, s.viewed]).toEqual([2, 2, 1, 0]);
    s = runStep(runStep(s, { type: 'end' }), { type: 'start' });
    expect(s.results).not.toBe(map);
    expect([s.results.size, s.running, map.size]).toEqual([0, true, 2]);
    expect(IDLE_RUN.results.size).toBe(0);
  });
});
