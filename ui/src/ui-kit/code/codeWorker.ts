// The code worker: runs one job per message and answers with its id. Served from the app's
// own scheme like every script, so the page's content security policy allows it.
import { runJob, type CodeJob } from './jobs';

interface Request {
  id: number;
  job: CodeJob;
}

self.onmessage = (e: MessageEvent<Request>) => {
  const { id, job } = e.data;
  try {
    const result = runJob(job);
    const view = ArrayBuffer.isView(result) ? result : (result as { starts?: unknown } | null)?.starts;
    const transfer = ArrayBuffer.isView(view) ? [view.buffer as ArrayBuffer] : [];
    (self as unknown as Worker).postMessage({ id, result }, transfer);
  } catch (err) {
    (self as unknown as Worker).postMessage({ id, error: String(err) });
  }
};
