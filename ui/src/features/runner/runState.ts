// The runner panel's state: what the user set up (`setupStep`) and the run as shown (`runStep`).
// The results of a run go into one map that grows in place: appending a result costs one
// insert, however long the run, and each start begins a new map. `count` changes with every
// result, so the view redraws.
import type { DataFile, RequestResult, RunReport } from '../../model/runner';
import { addResult } from './model';

/** What the user set in the panel, and which result rows are open. */
export interface RunSetup {
  /** Ids of the requests to run. */
  selected: ReadonlySet<string>;
  bail: boolean;
  checkContract: boolean;
  delay: number;
  /** 0: as many as the data file has rows, else 1. */
  iterations: number;
  data: DataFile | null;
  /** Ids of the requests whose result is opened. */
  open: ReadonlySet<string>;
}

/** The options a field of the panel sets. */
export type SetupPatch = Partial<Pick<RunSetup, 'bail' | 'checkContract' | 'delay' | 'iterations' | 'data'>>;

export type SetupStep = { type: 'select'; id: string; on: boolean } | { type: 'toggle'; id: string } | { type: 'set'; patch: SetupPatch };

/** Every request selected, the contract checked, nothing else set. */
export function initialSetup(requestIds: readonly string[]): RunSetup {
  return { selected: new Set(requestIds), bail: false, checkContract: true, delay: 0, iterations: 0, data: null, open: new Set() };
}

function flipped(set: ReadonlySet<string>, id: string, on: boolean): ReadonlySet<string> {
  if (set.has(id) === on) return set;
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

export function setupStep(s: RunSetup, step: SetupStep): RunSetup {
  switch (step.type) {
    case 'select':
      return { ...s, selected: flipped(s.selected, step.id, step.on) };
    case 'toggle':
      return { ...s, open: flipped(s.open, step.id, !s.open.has(step.id)) };
    case 'set':
      return { ...s, ...step.patch };
  }
}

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
      addResult(s.results as Map<string, RequestResult>, r);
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
