// Measures, in the real web view, the longest wait between two animation frames while the page
// takes a large answer (a Postman import of many requests, a data file of many rows) and while it
// saves the imported workspace: once the way every call goes (one JSON.parse or JSON.stringify)
// and once as the front end calls these commands (read and written in slices). Reports the
// figures to the host.
import '../../../ui/src/ipc/bridge';
import { invoke } from '../../../ui/src/ipc/invoke';
import { parseSliced, pauseForPage, stringifySliced, utf8Parts } from '../../../ui/src/ipc/slicedJson';

interface Phase {
  ms: number;
  longestGap: number;
  frames: number;
  answer: number;
  /** Each gap over 50 ms: [its start after the work started, its length], in ms. */
  gaps: [number, number][];
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

/** Runs `work` while counting frames; the longest gap between two of them is what a user waits. */
async function measured(work: () => Promise<number>): Promise<Phase> {
  let last = performance.now();
  let longestGap = 0;
  let frames = 0;
  let running = true;
  let start = 0;
  const gaps: [number, number][] = [];
  const tick = () => {
    const t = performance.now();
    longestGap = Math.max(longestGap, t - last);
    if (t - last > 50) gaps.push([Math.round(last - start), Math.round(t - last)]);
    last = t;
    frames += 1;
    if (running) requestAnimationFrame(tick);
  };
  await nextFrame();
  last = performance.now();
  requestAnimationFrame(tick);
  start = performance.now();
  const answer = await work();
  const ms = performance.now() - start;
  // The frame after the work: a stall at its very end counts too.
  await nextFrame();
  running = false;
  longestGap = Math.max(longestGap, performance.now() - last);
  return { ms, longestGap, frames, answer, gaps };
}

/** A few frames for the engine to let go of the last phase's values. */
async function settle(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await nextFrame();
}

interface Imported {
  collection: { items: { children: unknown[] }[] };
}

const requestsIn = (r: Imported) => r.collection.items.reduce((n, f) => n + f.children.length, 0);

/** `work` measured, with the longest wait of the window's main loop (the host's) meanwhile. */
async function withLoop(work: () => Promise<Phase>): Promise<Phase & { loopGap: number }> {
  await invoke('loop_gap', {});
  const phase = await work();
  return { ...phase, loopGap: await invoke<number>('loop_gap', {}) };
}

async function pair(run: (large: boolean) => Promise<number>): Promise<{ whole: Phase; sliced: Phase }> {
  const whole = await withLoop(() => measured(() => run(false)));
  await settle();
  const sliced = await withLoop(() => measured(() => run(true)));
  await settle();
  return { whole, sliced };
}

/**
 * Where the one-piece way spends its long frames: the answer's texts arrive (many short tasks),
 * then one JSON.parse of them joined, and a save's one JSON.stringify, each a single task. Then
 * the sliced way step by step, with the gaps over 50 ms beside the moments each step ended.
 */
async function profileImport(): Promise<Record<string, unknown>> {
  const shell = window.__MOLVEK__!;
  const started = performance.now();
  const texts = (await shell.invoke('import_file', { path: 'big.postman.json' }, { read: async (t) => t })) as string[];
  const fetched = performance.now() - started;
  let t = performance.now();
  let value: Imported | null = JSON.parse(texts.join('')) as Imported;
  const parse = performance.now() - t;
  t = performance.now();
  const text = JSON.stringify({ workspace: { collections: [value.collection], environments: [] } });
  const stringify = performance.now() - t;
  t = performance.now();
  const bytes = new TextEncoder().encode(text).length;
  const encode = performance.now() - t;
  value = null;
  await settle();
  let marks: Record<string, number> = {};
  let t0 = 0;
  const mark = (name: string) => void (marks[name] = Math.round(performance.now() - t0));
  let kept: Imported | null = null;
  const importTrace = await measured(async () => {
    t0 = performance.now();
    kept = (await shell.invoke('import_file', { path: 'big.postman.json' }, {
      read: async (parts) => {
        mark('answer texts arrived');
        // The longest slice of the parse itself: a long gap beside a short slice lies elsewhere.
        let resumed = performance.now();
        let longest = 0;
        let longestAt = 0;
        const pause = async () => {
          const t = performance.now();
          if (t - resumed > longest) [longest, longestAt] = [t - resumed, resumed - t0];
          await pauseForPage();
          resumed = performance.now();
        };
        const v = await parseSliced(parts, { pause });
        mark('parsed in slices');
        mark(`its longest slice ${Math.round(longest)} ms, from`);
        marks[`its longest slice ${Math.round(longest)} ms, from`] = Math.round(longestAt);
        return v;
      },
    })) as Imported;
    return 0;
  });
  const importMarks = marks;
  marks = {};
  const args = { workspace: { collections: [kept!.collection], environments: [] } };
  const saveTrace = await measured(async () => {
    t0 = performance.now();
    const written = await stringifySliced(args);
    mark('written in slices');
    let uploads = 0;
    async function* counted(): AsyncGenerator<Uint8Array> {
      for await (const part of utf8Parts(written)) {
        if (uploads++ === 0) mark('the first upload encoded');
        yield part;
      }
      mark(`the last of ${uploads} uploads encoded`);
    }
    await shell.invoke('save_workspace', {}, { parts: counted(), read: (a) => parseSliced(a) });
    mark('the core answered');
    return 0;
  });
  kept = null;
  return { fetched, parts: texts.length, parse, stringify, encode, bytes, importTrace, importMarks, saveTrace, saveMarks: marks };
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
    const profile = await profileImport();
    await invoke('report', { imports, saves, data, profile });
  } catch (e) {
    await invoke('report', { error: String((e as Error)?.stack ?? e) });
  }
}

void main();
