// Runs a code job off the page's thread when its text is large, so a big body never freezes
// the page; small texts (and places without workers, such as the test DOM) run it in place.
import { runJob, type CodeJob, type CodeJobResult } from './jobs';

/** Texts past this many characters go to the worker. */
export const WORKER_THRESHOLD = 1_000_000;

interface Pending {
  job: CodeJob;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

function settleInPlace(p: Pending) {
  try {
    p.resolve(runJob(p.job));
  } catch (e) {
    p.reject(e);
  }
}

function codeWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('./codeWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (e: MessageEvent<{ id: number; result?: unknown; error?: string }>) => {
    const p = pending.get(e.data.id);
    if (!p) return;
    pending.delete(e.data.id);
    if (e.data.error !== undefined) p.reject(new Error(e.data.error));
    else p.resolve(e.data.result);
  };
  // A worker that cannot load leaves the page slower, never without its views.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    for (const p of pending.values()) settleInPlace(p);
    pending.clear();
  };
  return worker;
}

export function jobSize(job: CodeJob): number {
  if (job.kind === 'foldKept') return Infinity;
  return job.kind === 'diff' ? job.oldText.length + job.newText.length : job.text.length;
}

/** The job's result; an aborted job's promise never settles, and its result is dropped. */
export function runCodeJob<J extends CodeJob>(job: J, signal?: AbortSignal): Promise<CodeJobResult[J['kind']]> {
  return new Promise((resolve, reject) => {
    const p: Pending = { job, resolve: (v) => signal?.aborted || resolve(v as CodeJobResult[J['kind']]), reject };
    const w = jobSize(job) > WORKER_THRESHOLD ? codeWorker() : null;
    if (!w) {
      settleInPlace(p);
      return;
    }
    const id = nextId++;
    pending.set(id, p);
    signal?.addEventListener('abort', () => pending.delete(id), { once: true });
    w.postMessage({ id, job });
  });
}
