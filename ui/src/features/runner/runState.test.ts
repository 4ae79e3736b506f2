import { describe, expect, it } from 'vitest';
import type { RequestResult } from '../../model/runner';
import { iterationState, resultKey } from './model';
import { IDLE_RUN, initialSetup, runStep, setupStep, type RunView } from './runState';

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

describe('setupStep', () => {
  it('selects, opens and sets options without touching the rest, and keeps a set that does not change', () => {
    let s = initialSetup(['a', 'b']);
    const all = s.selected;
    expect(setupStep(s, { type: 'select', id: 'a', on: true }).selected).toBe(all);
    s = setupStep(s, { type: 'select', id: 'a', on: false });
    s = setupStep(setupStep(s, { type: 'toggle', id: 'b' }), { type: 'set', patch: { delay: 5, bail: true } });
    expect([[...s.selected], [...s.open], s.delay, s.bail, s.checkContract, s.iterations, [...all]]).toEqual([['b'], ['b'], 5, true, true, 0, ['a', 'b']]);
    expect([...setupStep(s, { type: 'toggle', id: 'b' }).open]).toEqual([]);
  });
});

describe('iteration verdicts', () => {
  it('are kept per result: a failure marks its iteration only, and a map filled elsewhere is indexed on first reading', () => {
    let s: RunView = runStep(IDLE_RUN, { type: 'start' });
    for (const [i, id, passed] of [[0, 'a', true], [0, 'b', false], [1, 'a', true]] as const)
      s = runStep(s, { type: 'result', result: { ...result(i, id), passed }, follow: true });
    expect([0, 1, 2].map((i) => iterationState(s.results, i, true, 1))).toEqual(['fail', 'wait', 'idle']);
    s = runStep(s, { type: 'result', result: { ...result(1, 'b'), passed: false }, follow: true });
    expect(iterationState(s.results, 1, false, 1)).toBe('fail');
    const elsewhere = new Map([[resultKey(3, 'a'), result(3, 'a')]]);
    expect(iterationState(elsewhere, 3, false, 3)).toBe('pass');
  });
});
