import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Workspace } from '../model/types';
import { AUTOSAVE_DELAY_MS, AUTOSAVE_LONGEST_MS, AUTOSAVE_QUIET_MS, AutosaveQueue, mergedIn, withMerged, withUnchanged } from './autosave';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ws = (n: number): Workspace => ({ ...defaultWorkspace(), activeEnvironmentId: `v${n}` });
const label = (w: Workspace) => Number(w.activeEnvironmentId?.slice(1));

/** A queue whose saves answer only when the test says so. */
function rig() {
  const sent: number[] = [];
  const answers: ((ok: boolean) => void)[] = [];
  const done: number[] = [];
  const queue = new AutosaveQueue({
    send: (w) => {
      sent.push(label(w));
      return new Promise((resolve, reject) => answers.push((ok) => (ok ? resolve(null) : reject('disk full'))));
    },
    onSave: (w) => () => done.push(label(w)),
  });
  const answer = async (ok = true) => {
    answers.shift()?.(ok);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { queue, sent, done, answer };
}

type Step =
  | { change: number }
  | { input: true }
  | { wait: number }
  | { answer: boolean }
  | { flush: true }
  | { drop: true }
  | { expectSent: number[] };

const cases: { name: string; steps: Step[]; sent: number[]; done: number[] }[] = [
  {
    name: 'many edits coalesce into one save of the last',
    steps: [{ change: 1 }, { wait: 100 }, { change: 2 }, { wait: 100 }, { change: 3 }, { wait: AUTOSAVE_DELAY_MS - 1 }, { expectSent: [] }, { wait: 1 }, { answer: true }],
    sent: [3],
    done: [3],
  },
  {
    name: 'a save asked for while one is in flight goes once it answers, with the latest value',
    steps: [
      { change: 1 }, { wait: AUTOSAVE_DELAY_MS }, { change: 2 }, { wait: AUTOSAVE_DELAY_MS }, { change: 3 },
      { wait: AUTOSAVE_DELAY_MS }, { expectSent: [1] }, { answer: true }, { expectSent: [1, 3] }, { answer: true },
    ],
    sent: [1, 3],
    done: [1, 3],
  },
  {
    name: 'a failed save does not stop the next one',
    steps: [{ change: 1 }, { wait: AUTOSAVE_DELAY_MS }, { change: 2 }, { wait: AUTOSAVE_DELAY_MS }, { answer: false }, { answer: true }],
    sent: [1, 2],
    done: [2],
  },
  {
    name: 'input puts a due save off until it stops',
    steps: [
      { change: 1 }, { wait: AUTOSAVE_DELAY_MS - 50 }, { input: true }, { wait: 50 }, { expectSent: [] },
      { wait: AUTOSAVE_QUIET_MS - 51 }, { expectSent: [] }, { wait: 1 }, { answer: true },
    ],
    sent: [1],
    done: [1],
  },
  {
    name: 'endless input puts a save off no longer than the longest wait',
    steps: [
      { change: 1 },
      ...Array.from({ length: AUTOSAVE_LONGEST_MS / 100 - 1 }, (): Step[] => [{ input: true }, { wait: 100 }]).flat(),
      { input: true }, { wait: 99 }, { expectSent: [] }, { wait: 1 }, { answer: true },
    ],
    sent: [1],
    done: [1],
  },
  {
    name: 'a close during a save in flight sends the waiting change at once',
    steps: [{ change: 1 }, { wait: AUTOSAVE_DELAY_MS }, { change: 2 }, { flush: true }, { expectSent: [1, 2] }, { answer: true }, { answer: true }, { wait: AUTOSAVE_LONGEST_MS }],
    sent: [1, 2],
    done: [1, 2],
  },
  {
    name: 'a close with a save waiting sends it at once, and only once',
    steps: [{ change: 1 }, { input: true }, { flush: true }, { expectSent: [1] }, { flush: true }, { wait: AUTOSAVE_LONGEST_MS }, { answer: true }],
    sent: [1],
    done: [1],
  },
  {
    name: 'a dropped change is never saved',
    steps: [{ change: 1 }, { drop: true }, { wait: AUTOSAVE_LONGEST_MS }, { flush: true }],
    sent: [],
    done: [],
  },
];

describe('AutosaveQueue', () => {
  it.each(cases)('$name', async ({ steps, sent, done }) => {
    const r = rig();
    for (const step of steps) {
      if ('change' in step) r.queue.request(ws(step.change));
      else if ('input' in step) r.queue.input();
      else if ('wait' in step) await vi.advanceTimersByTimeAsync(step.wait);
      else if ('answer' in step) await r.answer(step.answer);
      else if ('flush' in step) r.queue.flush();
      else if ('drop' in step) r.queue.drop();
      else expect(r.sent).toEqual(step.expectSent);
    }
    expect(r.sent).toEqual(sent);
    expect(r.done).toEqual(done);
    expect(r.queue.waiting).toBe(false);
  });

  it('a flush settles once every save sent has answered, a failed one too', async () => {
    const r = rig();
    let settled = false;
    r.queue.request(ws(1));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    r.queue.request(ws(2));
    void r.queue.flush().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.sent).toEqual([1, 2]);
    await r.answer(false);
    expect(settled).toBe(false);
    await r.answer(true);
    expect(settled).toBe(true);
    expect(r.done).toEqual([2]);
  });

  it('soon sends at once and settles with the answer of the save that carried the value, or with none', async () => {
    const r = rig();
    const told: unknown[] = [];
    r.queue.request(ws(1));
    void r.queue.soon().then((s) => told.push(s));
    expect(r.sent).toEqual([1]);
    // Asked again while that save flies: the value waits for it, and settles with its own save.
    r.queue.request(ws(2));
    void r.queue.soon().then((s) => told.push(s));
    await vi.advanceTimersByTimeAsync(0);
    expect(told).toEqual([]);
    await r.answer(true);
    expect(told).toEqual([{ answered: true, answer: null }]);
    expect(r.sent).toEqual([1, 2]);
    await r.answer(false);
    expect(told).toEqual([{ answered: true, answer: null }, { answered: false }]);
    // Nothing waits or flies: nothing to settle with.
    await expect(r.queue.soon()).resolves.toEqual({ answered: false });
    // A value dropped before it went was never saved.
    r.queue.request(ws(3));
    const dropped = r.queue.settled();
    r.queue.drop();
    await expect(dropped).resolves.toEqual({ answered: false });
  });

  it('hands over the very object of the latest change, whole', async () => {
    const saved: Workspace[] = [];
    const queue = new AutosaveQueue({ send: (w) => (saved.push(w), Promise.resolve()) });
    const last = ws(2);
    queue.request(ws(1));
    queue.request(last);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saved).toHaveLength(1);
    expect(saved[0]).toBe(last);
  });
});

describe('handing over only what changed', () => {
  const col = (id: string, url: string) => ({ id, name: id, requests: [{ id: `${id}-r`, name: '', url, method: 'GET' }] }) as unknown as Workspace['collections'][number];
  function deltaRig(answerWith: () => unknown = () => null) {
    const sent: Workspace[] = [];
    const answers: (() => void)[] = [];
    const queue = new AutosaveQueue({
      delta: true,
      send: (w) => {
        sent.push(w);
        return new Promise((resolve) => answers.push(() => resolve(answerWith())));
      },
    });
    const answer = async () => {
      answers.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { queue, sent, answer };
  }
  const kinds = (w: Workspace) => w.collections.map((c) => ((c as { unchanged?: boolean }).unchanged ? `${c.id}:held` : `${c.id}:whole`));

  it('sends the whole workspace first, then only the collections that changed since the last answer', async () => {
    const { queue, sent, answer } = deltaRig();
    const a = col('a', 'u1');
    const b = col('b', 'u1');
    const first = { ...defaultWorkspace(), collections: [a, b] };
    queue.request(first);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await answer();
    queue.request({ ...first, collections: [a, col('b', 'u2')] });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent.map(kinds)).toEqual([['a:whole', 'b:whole'], ['a:held', 'b:whole']]);
  });

  it('sends everything again when the core asks for it, and after an overlapping flush', async () => {
    let whole = true;
    const { queue, sent, answer } = deltaRig(() => (whole ? null : { failed: [], needWhole: true }));
    const a = col('a', 'u1');
    const w1 = { ...defaultWorkspace(), collections: [a, col('b', 'u1')] };
    queue.request(w1);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await answer();
    whole = false;
    const w2 = { ...w1, collections: [a, col('b', 'u2')] };
    queue.request(w2);
    const carried = queue.settled();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await answer();
    whole = true;
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map(kinds)).toEqual([['a:whole', 'b:whole'], ['a:held', 'b:whole'], ['a:whole', 'b:whole']]);
    expect(sent[2]).toBe(w2);

    // A flush while a save is in flight: it goes whole, and so does the next one.
    await answer();
    // The value sent again whole settles with the answer of the save that wrote it.
    await expect(carried).resolves.toEqual({ answered: true, answer: null });
    queue.request({ ...w2, activeEnvironmentId: 'x' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    queue.request({ ...w2, activeEnvironmentId: 'y' });
    void queue.flush();
    expect(sent.slice(3).map(kinds)).toEqual([['a:held', 'b:held'], ['a:whole', 'b:whole']]);
  });
});

describe('withUnchanged', () => {
  it('hands over the changed request of a changed collection, the others as their ids', () => {
    const r1 = { id: 'r1', url: 'one' };
    const r2 = { id: 'r2', url: 'two' };
    const c = { id: 'c', name: 'C', requests: [r1, r2] } as unknown as Workspace['collections'][number];
    const before = { ...defaultWorkspace(), collections: [c] };
    const after = { ...before, collections: [{ ...c, requests: [r1, { ...r2, url: 'mine' }] } as unknown as Workspace['collections'][number]] };
    expect(withUnchanged(after, before).collections[0].requests).toEqual([{ id: 'r1', unchanged: true }, { id: 'r2', url: 'mine' }]);
    expect(withUnchanged(after, undefined)).toBe(after);
  });
});

describe('withMerged', () => {
  const r = (id: string, url: string) => ({ ...newRequest({ id, url }), name: id });
  const c = (id: string, ...requests: ReturnType<typeof r>[]) => ({ id, name: id, requests });
  const saved: Workspace = { ...defaultWorkspace(), collections: [c('a', r('r1', '1'), r('r2', '1'), r('r3', '1'))] };
  // The other copy changed r2, removed r3, added r4, and added the collection b.
  const merged = [c('a', r('r1', '1'), r('r2', 'theirs'), r('r4', 'theirs')), c('b', r('q1', 'theirs'))];
  const urls = (w: Workspace) => w.collections.map((x) => `${x.id}: ${x.requests.map((q) => `${q.id}=${q.url}`).join(' ')}`);
  it('replaces a collection the page left as the save had it, and adds the other copy\'s collections', () => {
    expect(urls(withMerged(saved, saved, merged))).toEqual(['a: r1=1 r2=theirs r4=theirs', 'b: q1=theirs']);
  });
  it('never drops an edit made while the save ran', () => {
    const [a] = saved.collections;
    const current: Workspace = { ...saved, collections: [{ ...a, requests: [r('r1', 'mine now'), a.requests[1], a.requests[2]] }] };
    expect(urls(withMerged(current, saved, merged))).toEqual(['a: r1=mine now r2=theirs r4=theirs', 'b: q1=theirs']);
  });
  it('reads only collections with a text id from an answer', () => {
    expect(mergedIn({ merged: [c('a'), null, { id: 3 }] }).map((x) => x.id)).toEqual(['a']);
    expect(mergedIn(null)).toEqual([]);
  });
});
