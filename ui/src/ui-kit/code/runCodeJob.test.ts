import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runJob, type CodeJob } from './jobs';

// A stand-in for the code worker: answers each job in a later task as the real one does, and
// records what the page posted and whether it was ended.
class FakeWorker {
  static made: FakeWorker[] = [];
  posted: CodeJob[] = [];
  ended = false;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage({ id, job }: { id: number; job: CodeJob }) {
    this.posted.push(job);
    setTimeout(() => this.onmessage?.({ data: { id, result: runJob(job) } } as MessageEvent), 0);
  }
  terminate() {
    this.ended = true;
  }
}

const big = (n = 0) => JSON.stringify({ n, items: 'x'.repeat(1_100_000) });

describe('the code worker’s life', () => {
  let code: typeof import('./runCodeJob');
  beforeEach(async () => {
    vi.useFakeTimers();
    FakeWorker.made = [];
    vi.stubGlobal('Worker', FakeWorker);
    vi.resetModules();
    code = await import('./runCodeJob');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const settle = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
  };

  type Step = (c: typeof code) => Promise<unknown> | void;
  const cases: [string, Step[], { running: boolean; made: number; forgotten: string[][] }][] = [
    ['a job that keeps nothing ends the worker once idle', [(c) => void c.runCodeJob({ kind: 'prettyJson', text: big() })], { running: false, made: 1, forgotten: [] }],
    [
      'kept texts keep the worker while a view may fold them',
      [(c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(), keep: { text: '1:raw', pretty: '1:pretty' } })],
      { running: true, made: 1, forgotten: [] },
    ],
    [
      'forgetting them tells the worker and ends it once idle',
      [
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(), keep: { text: '1:raw', pretty: '1:pretty' } }),
        (c) => c.forgetKept(['1:raw', '1:pretty', '']),
      ],
      { running: false, made: 1, forgotten: [['1:raw', '1:pretty']] },
    ],
    [
      'forgetting one answer of two keeps the worker for the other',
      [
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(1), keep: { text: '1:raw', pretty: '1:pretty' } }),
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(2), keep: { text: '2:raw', pretty: '2:pretty' } }),
        (c) => c.forgetKept(['1:raw', '1:pretty']),
        (c) => c.forgetKept(['1:raw']),
      ],
      { running: true, made: 1, forgotten: [['1:raw', '1:pretty']] },
    ],
    [
      'jobs posted together share one worker, a job after its end starts a new one',
      [
        (c) => {
          void c.runCodeJob({ kind: 'prettyJson', text: big(1) });
          void c.runCodeJob({ kind: 'prettyJson', text: big(2) });
        },
        () => settle(code.WORKER_IDLE_MS * 2),
        (c) => void c.runCodeJob({ kind: 'prettyJson', text: big(3) }),
      ],
      { running: false, made: 2, forgotten: [] },
    ],
    [
      // The idle worker's heap holds the garbage of its last parse: a new answer must not add to it.
      'a text job while the worker idles and keeps nothing goes to a new worker and ends the old one',
      [
        (c) => void c.runCodeJob({ kind: 'prettyJson', text: big(1) }),
        (c) => void c.runCodeJob({ kind: 'prettyJson', text: big(2) }),
      ],
      { running: false, made: 2, forgotten: [] },
    ],
    [
      'an answer sent again: the last one forgotten, its successor is parsed by a new worker',
      [
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(1), keep: { text: '1:raw', pretty: '1:pretty' } }),
        (c) => c.forgetKept(['1:raw', '1:pretty']),
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(2), keep: { text: '2:raw', pretty: '2:pretty' } }),
      ],
      { running: true, made: 2, forgotten: [['1:raw', '1:pretty']] },
    ],
    [
      'folds of kept texts and jobs beside them stay with the worker that keeps the texts',
      [
        (c) => void c.runCodeJob({ kind: 'prettyJsonLines', text: big(1), keep: { text: '1:raw', pretty: '1:pretty' } }),
        (c) => void c.runCodeJob({ kind: 'foldKept', key: '1:pretty', lang: 'json' }),
        (c) => void c.runCodeJob({ kind: 'diff', oldText: big(1), newText: big(2) }),
      ],
      { running: true, made: 1, forgotten: [] },
    ],
  ];

  it.each(cases)('%s', async (_name, steps, want) => {
    for (const step of steps) {
      await step(code);
      await settle(code.WORKER_IDLE_MS / 2);
    }
    await settle(code.WORKER_IDLE_MS * 2);
    expect(code.workerRunning()).toBe(want.running);
    expect(FakeWorker.made).toHaveLength(want.made);
    expect(FakeWorker.made.every((w, i) => w.ended || (i === FakeWorker.made.length - 1 && want.running))).toBe(true);
    const forgotten = FakeWorker.made.flatMap((w) => w.posted).flatMap((j) => (j.kind === 'forget' ? [j.keys] : []));
    expect(forgotten).toEqual(want.forgotten);
  });

  it('an aborted job lets the worker end; its promise never settles', async () => {
    const job = new AbortController();
    let settled = false;
    void code.runCodeJob({ kind: 'prettyJson', text: big() }, job.signal).then(() => (settled = true));
    job.abort();
    await settle(code.WORKER_IDLE_MS * 2);
    expect(settled).toBe(false);
    expect(code.workerRunning()).toBe(false);
  });

  it('the late answer of an aborted job asks for a collection; a taken answer does not', async () => {
    const collectSoon = vi.fn<() => void>();
    vi.stubGlobal('__MOLVEK__', { invoke: vi.fn(), channel: vi.fn(), listen: vi.fn(), collectSoon });
    // The kept texts hold the worker, so both jobs run in it.
    const taken = code.runCodeJob({ kind: 'prettyJsonLines', text: big(1), keep: { text: '1:raw', pretty: '1:pretty' } });
    await settle(0);
    await taken;
    expect(collectSoon).not.toHaveBeenCalled();
    const job = new AbortController();
    void code.runCodeJob({ kind: 'prettyJson', text: big(2) }, job.signal);
    job.abort();
    await settle(0);
    expect(collectSoon).toHaveBeenCalledTimes(1);
  });

  it('ending a worker asks for a collection: its heap goes with its Worker object', async () => {
    const collectSoon = vi.fn<() => void>();
    vi.stubGlobal('__MOLVEK__', { invoke: vi.fn(), channel: vi.fn(), listen: vi.fn(), collectSoon });
    const run = async (text: string) => {
      const answer = code.runCodeJob({ kind: 'prettyJson', text });
      await settle(0);
      return answer;
    };
    await run(big(1));
    expect(collectSoon).not.toHaveBeenCalled();
    // Ended for the next answer's parse, and again once idle.
    await run(big(2));
    expect(collectSoon).toHaveBeenCalledTimes(1);
    await settle(code.WORKER_IDLE_MS * 2);
    expect(collectSoon).toHaveBeenCalledTimes(2);
    expect(code.workerRunning()).toBe(false);
  });

  it('small texts run in place without a worker', async () => {
    expect(await code.runCodeJob({ kind: 'prettyJson', text: '{"a":1}' })).toBe('{\n  "a": 1\n}');
    expect(FakeWorker.made).toHaveLength(0);
  });
});
