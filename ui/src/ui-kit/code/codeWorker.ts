// The code worker: runs one job per message and answers with its id. Served from the app's
// own scheme like every script, so the page's content security policy allows it.
import { runJob, type CodeJob } from './jobs';

// Large texts the page will ask to fold, kept so that they need not cross to the worker again
// (posting 20 MB to a worker holds the page for a fifth of a second). The last few only.
const KEPT_TEXTS = 4;
const kept = new Map<string, string>();
function keep(key: string, text: string) {
  kept.delete(key);
  kept.set(key, text);
  while (kept.size > KEPT_TEXTS) kept.delete(kept.keys().next().value!);
}

function run(job: CodeJob): unknown {
  if (job.kind === 'forget') {
    for (const key of job.keys) kept.delete(key);
    return null;
  }
  if (job.kind === 'foldKept') {
    const text = kept.get(job.key);
    return text === undefined ? null : runJob({ kind: 'fold', text, lang: job.lang });
  }
  const result = runJob(job);
  if (job.kind === 'prettyJsonLines' && job.keep) {
    keep(job.keep.text, job.text);
    const pretty = result as { text: string } | null;
    if (pretty) keep(job.keep.pretty, pretty.text);
  }
  return result;
}

interface Request {
  id: number;
  job: CodeJob;
}

self.onmessage = (e: MessageEvent<Request>) => {
  const { id, job } = e.data;
  try {
    const result = run(job);
    const view = ArrayBuffer.isView(result) ? result : (result as { starts?: unknown } | null)?.starts;
    const transfer = ArrayBuffer.isView(view) ? [view.buffer as ArrayBuffer] : [];
    (self as unknown as Worker).postMessage({ id, result }, transfer);
  } catch (err) {
    (self as unknown as Worker).postMessage({ id, error: String(err) });
  }
};
