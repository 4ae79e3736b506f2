// A run as the runner panel shows it, changed only through `runStep`. The results of a run
// go into one map that grows in place: appending a result costs one insert, however long the
// run, and each start begins a new map. `count` changes with every result, so the view redraws.
import type { RequestResult, RunReport } from '../../model/runner';
import { resultKey } from './model';

export interface RunView {
  running: boolean;
  results: ReadonlyMap<string, RequestResult>;
  count: number;
  report: RunReport | null;
  error: string | null;
  /** The iteration shown, and the newest one that has a result. */
  viewed: number;
  latest: number;
}

export type RunStep =
  | { type: 'start' }
  | { type: 'result'; result: RequestResult; follow: boolean }
  | { type: 'finish'; report: RunReport }
  | { type: 'end' }
  | { type: 'error'; error: string | null }
  | { type: 'view'; iteration: number };

export const IDLE_RUN: RunView = { running: false, results: new Map(), count: 0, report: null, error: null, viewed: 0, latest: 0 };

export function runStep(s: RunView, step: RunStep): RunView {
  switch (step.type) {
    case 'start':
      return { ...IDLE_RUN, results: new Map(), running: true };
    case 'result': {
      const r = step.result;
      (s.results as Map<string, RequestResult>).set(resultKey(r.iteration, r.requestId), r);
      return { ...s, count: s.count + 1, latest: r.iteration, viewed: step.follow ? r.iteration : s.viewed };
    }
    case 'finish':
      return { ...s, report: step.report };
    case 'end':
      return { ...s, running: false };
    case 'error':
      return { ...s, error: step.error };
    case 'view':
      return { ...s, viewed: step.iteration };
  }
}
