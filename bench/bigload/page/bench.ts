// Measures, in the real web view, the longest wait between two animation frames while the page
// takes a large answer (a Postman import of many requests, a data file of many rows) and while it
// saves the imported workspace: once the way every call goes (one JSON.parse or JSON.stringify)
// and once as the front end calls these commands (read and written in slices). Reports the
// figures to the host.
import { invoke } from '../../../ui/src/ipc/invoke';

interface Phase {
  ms: number;
  longestGap: number;
  frames: number;
  answer: number;
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

/** Runs `work` while counting frames; the longest gap between two of them is what a user waits. */
async function measured(work: () => Promise<number>): Promise<Phase> {
  let last = performance.now();
  let longestGap = 0;
  let frames = 0;
  let running = true;
  const tick = () => {
    const t = performance.now();
    longestGap = Math.max(longestGap, t - last);
    last = t;
    frames += 1;
    if (running) requestAnimationFrame(tick);
  };
  await nextFrame();
  last = performance.now();
  requestAnimationFrame(tick);
  const start = performance.now();
  const answer = await work();
  const ms = performance.now() - start;
  // The frame after the work: a stall at its very end counts too.
  await nextFrame();
  running = false;
  longestGap = Math.max(longestGap, performance.now() - last);
  return { ms, longestGap, frames, answer };
}

/** A few frames for the engine to let go of the last phase's values. */
async function settle(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await nextFrame();
}

interface Imported {
  collection: { items: { children: unknown[] }[] };
}

const requestsIn = (r: Imported) => r.collection.items.reduce((n, f) => n + f.children.length, 0);

async function pair(run: (large: boolean) => Promise<number>): Promise<{ whole: Phase; sliced: Phase }> {
  const whole = await measured(() => run(false));
  await settle();
  const sliced = await measured(() => run(true));
  await settle();
  return { whole, sliced };
}

async function main(): Promise<void> {
  try {
    let kept: Imported | null = null;
    const imports = await pair(async (large) => {
      kept = null;
      const r = await invoke<Imported>('import_file', { path: 'big.postman.json' }, { large });
      kept = r;
      return requestsIn(r);
    });
    const workspace = { collections: [kept!.collection], environments: [] };
    const saves = await pair(async (large) => {
      const r = await invoke<{ requests: number }>('save_workspace', { workspace }, { large });
      return r.requests;
    });
    kept = null;
    await settle();
    const data = await pair(async (large) => {
      const r = await invoke<{ rows: unknown[] }>('read_data_file', { path: 'rows.csv' }, { large });
      return r.rows.length;
    });
    await invoke('report', { imports, saves, data });
  } catch (e) {
    await invoke('report', { error: String((e as Error)?.stack ?? e) });
  }
}

void main();
