// A load test's run as the panel shows it, changed only through `loadStep`. Ticks of a run go
// into one list that grows in place (one push per tick, however long the run); each start
// begins a new list and `count` changes with every tick, so the view redraws.
import type { LoadReport, LoadTick } from '../../ipc/commands';

export interface LoadRun {
  running: boolean;
  stopping: boolean;
  ticks: LoadTick[];
  count: number;
  report: LoadReport | null;
  error: string | null;
}

export type LoadStep =
  | { type: 'start' }
  | { type: 'tick'; tick: LoadTick }
  | { type: 'finish'; report: LoadReport }
  | { type: 'error'; error: string }
  | { type: 'stopping' }
  | { type: 'end' };

export const IDLE_LOAD: LoadRun = { running: false, stopping: false, ticks: [], count: 0, report: null, error: null };

export function loadStep(s: LoadRun, step: LoadStep): LoadRun {
  switch (step.type) {
    case 'start':
      return { ...IDLE_LOAD, ticks: [], running: true };
    case 'tick':
      s.ticks.push(step.tick);
      return { ...s, count: s.count + 1 };
    case 'finish':
      // The report's timeline is the run's whole history.
      return { ...s, report: step.report, ticks: step.report.timeline };
    case 'error':
      return { ...s, error: step.error };
    case 'stopping':
      return { ...s, stopping: true };
    case 'end':
      return { ...s, running: false, stopping: false };
  }
}
