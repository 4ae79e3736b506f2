// Runs a code job off the page's thread when its text is large, so a big body never freezes
// the page; small texts (and places without workers, such as the test DOM) run it in place.
import { collectSoon } from '../../ipc';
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
/** The names the worker keeps texts under, as far as the page asked it to and did not forget them. */
const keptKeys = new Set<string>();

/**
 * A worker with no job and nothing kept is ended after this long: a parse of 50 MB leaves
 * hundreds of megabytes in its heap that only its end is sure to give back.
 */
export const WORKER_IDLE_MS = 1000;
let idleTimer: ReturnType<typeof setTimeout> | undefined;

function endWhenIdle() {
  clearTimeout(idleTimer);
  idleTimer = undefined;
  if (!worker || pending.size > 0 || keptKeys.size > 0) return;
  idleTimer = setTimeout(() => {
    idleTimer = undefined;
    if (!worker || pending.size > 0 || keptKeys.size > 0) return;
    endWorker();
  }, WORKER_IDLE_MS);
}

/**
 * A text job for a worker that runs nothing and keeps nothing goes to a new worker: the old
 * one's heap still holds the garbage of its last parse (tens of MB for a 5 MB body), which its
 * engine collects only as that worker allocates again and which only its end is sure to give
 * back. So an answer sent again and again costs what one did.
 */
function startAfresh() {
  if (!worker || pending.size > 0 || keptKeys.size > 0) return;
  clearTimeout(idleTimer);
  idleTimer = undefined;
  endWorker();
}

/** The engine frees an ended worker's heap with its Worker object, which the page's collector must take. */
function endWorker() {
  worker?.terminate();
  worker = undefined;
  collectSoon();
}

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
    if (!p) {
      // The answer of an aborted job (only texts over 1 MB come here): a copy in the page's
      // heap that nobody reads, made after the page let go of what the job was for.
      if (e.data.result !== undefined) collectSoon();
      return;
    }
    pending.delete(e.data.id);
    if (e.data.error !== undefined) p.reject(new Error(e.data.error));
    else p.resolve(e.data.result);
    endWhenIdle();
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
  if (job.kind === 'foldKept' || job.kind === 'forget') return Infinity;
  return job.kind === 'diff' ? job.oldText.length + job.newText.length : job.text.length;
}

/** The job's result; an aborted job's promise never settles, and its result is dropped. */
export function runCodeJob<J extends CodeJob>(job: J, signal?: AbortSignal): Promise<CodeJobResult[J['kind']]> {
  return new Promise((resolve, reject) => {
    const p: Pending = { job, resolve: (v) => signal?.aborted || resolve(v as CodeJobResult[J['kind']]), reject };
    const large = jobSize(job) > WORKER_THRESHOLD;
    if (large && job.kind !== 'foldKept') startAfresh();
    const w = large ? codeWorker() : null;
    if (!w) {
      settleInPlace(p);
      return;
    }
    const id = nextId++;
    pending.set(id, p);
    clearTimeout(idleTimer);
    if (job.kind === 'prettyJsonLines' && job.keep) for (const key of [job.keep.text, job.keep.pretty]) keptKeys.add(key);
    signal?.addEventListener(
      'abort',
      () => {
        pending.delete(id);
        endWhenIdle();
      },
      { once: true },
    );
    w.postMessage({ id, job });
  });
}

/** Tells the code worker to drop texts it kept; nothing to do where no worker started. */
export function forgetKept(keys: readonly string[]): void {
  const named = keys.filter((k) => keptKeys.delete(k));
  if (worker && named.length > 0) worker.postMessage({ id: nextId++, job: { kind: 'forget', keys: named } });
  endWhenIdle();
}

/** Whether a code worker runs now (for tests). */
export function workerRunning(): boolean {
  return !!worker;
}
