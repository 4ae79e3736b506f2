// Hands the whole workspace to the core 400 ms after the last change of it, but not in the
// middle of a scroll or a burst of keys: one save of a big workspace holds the core's main loop
// for a few hundred ms, and a frame that needs the window then waits for it.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { api } from '../ipc';
import type { SaveFailure } from '../ipc/commands';
import type { Collection, HttpRequest, Workspace } from '../model/types';
import { reconcileTabs } from './reconcile';
import type { TabsState } from './tabs';

export const AUTOSAVE_DELAY_MS = 400;
/** How long input must have stopped before a due save goes. */
export const AUTOSAVE_QUIET_MS = 250;
/** The longest an unsaved change waits, whatever the user does: what a crash can lose. */
export const AUTOSAVE_LONGEST_MS = 5000;

/** The user's activity that a save should not interrupt. */
export const AUTOSAVE_INPUT_EVENTS = ['scroll', 'wheel', 'keydown', 'pointerdown', 'touchmove'] as const;

/** Told when a save starts; the function it gives runs with the core's answer once it answered. */
export type SaveStarted = (workspace: Workspace) => ((answer: unknown) => void) | void;
/** Told when a save failed as a whole (nothing says which parts reached the disk). */
export type SaveFailed = (workspace: Workspace, error: unknown) => void;

/** What the save that carried a value came to: the core's answer, or none (it failed, or was dropped). */
export type SaveSettled = { answered: true; answer: unknown } | { answered: false };
type Waiter = (settled: SaveSettled) => void;

export interface AutosaveDeps {
  send: (workspace: Workspace) => Promise<unknown>;
  /**
   * Collections the core holds already as the last answered save had them go as their id alone
   * (see `withUnchanged`): one edit of a large workspace no longer hands the whole of it over.
   */
  delta?: boolean;
  onSave?: SaveStarted;
  onFail?: SaveFailed;
  /** Told when a change starts or stops waiting for the disk (waiting, or sent and not answered). */
  onBusy?: (busy: boolean) => void;
  now?: () => number;
}

/** What stands for a collection or a request the core holds as the last answered save had it. */
export interface Held {
  id: string;
  unchanged: true;
}

const held = (id: string) => ({ id, unchanged: true }) as Held;

/**
 * WORKSPACE with every collection that is the very object HELD had (the workspace of the last save
 * the core answered) replaced by {id, unchanged: true}, and in a changed collection every request
 * that is the very object it was likewise: the core lays its own copies in their places, so one
 * edit of a large collection hands over that request, not the collection.
 */
export function withUnchanged(workspace: Workspace, before: Workspace | undefined): Workspace {
  if (!before) return workspace;
  const same = new Map(before.collections.map((c) => [c.id, c]));
  let stubs = 0;
  const collections = workspace.collections.map((c) => {
    const old = same.get(c.id);
    if (old === c) {
      stubs += 1;
      return held(c.id) as unknown as Collection;
    }
    if (!old || !Array.isArray(c.requests) || !Array.isArray(old.requests)) return c;
    const oldRequests = new Map(old.requests.map((r) => [r.id, r]));
    let kept = 0;
    const requests = c.requests.map((r) => {
      if (oldRequests.get(r.id) !== r) return r;
      kept += 1;
      return held(r.id) as unknown as HttpRequest;
    });
    if (kept === 0) return c;
    stubs += 1;
    return { ...c, requests };
  });
  return stubs === 0 ? workspace : { ...workspace, collections };
}

/** Whether the core could not lay its own copy in place of an unchanged collection and asks for all. */
export function needsWhole(answer: unknown): boolean {
  return !!answer && typeof answer === 'object' && (answer as { needWhole?: unknown }).needWhole === true;
}

/** The folders a `save_workspace` answer says could not be written; none for null or anything else. */
export function failuresIn(answer: unknown): SaveFailure[] {
  if (!answer || typeof answer !== 'object' || !Array.isArray((answer as { failed?: unknown }).failed)) return [];
  return (answer as { failed: SaveFailure[] }).failed.filter((f) => !!f && typeof f.id === 'string');
}

/**
 * Whether the core holds what a save handed over of collection ID durably (its folder or the
 * journal of edits a folder has not taken, "workspace.json" for the others): a save answered,
 * with no failure of that collection whose edit stayed in the page alone.
 */
export function heldDurably(settled: SaveSettled, id: string): boolean {
  if (!settled.answered || needsWhole(settled.answer)) return false;
  return !failuresIn(settled.answer).some((f) => f.id === id && f.kept === false);
}

/** Where the saved workspace that another copy of the program had written was kept, if it was. */
export function otherCopyIn(answer: unknown): string | null {
  const other = (answer as { otherCopy?: unknown } | null)?.otherCopy;
  return typeof other === 'string' ? other : null;
}

/** The collections an answer says the core merged with another copy's changes, if any. */
export function mergedIn(answer: unknown): Collection[] {
  const merged = (answer as { merged?: unknown } | null)?.merged;
  return Array.isArray(merged) ? merged.filter((c): c is Collection => !!c && typeof c === 'object' && typeof c.id === 'string') : [];
}

/**
 * CURRENT with the collections MERGED (what the core wrote of SAVED, the workspace that save
 * handed over, once another copy's changes were merged in): a collection the page left as SAVED
 * had it is replaced; in one changed since, only the requests the page left alone take the merged
 * version (or go, or are added), so an edit made while the save ran is never dropped.
 */
export function withMerged(current: Workspace, saved: Workspace, merged: Collection[]): Workspace {
  if (merged.length === 0) return current;
  const before = new Map(saved.collections.map((c) => [c.id, c]));
  const ids = new Set(current.collections.map((c) => c.id));
  const collections = current.collections.map((c) => {
    const m = merged.find((x) => x.id === c.id);
    const s = before.get(c.id);
    if (!m) return c;
    if (!s || c === s) return m;
    const was = new Map(s.requests.map((r) => [r.id, r]));
    const now = new Map(m.requests.map((r) => [r.id, r]));
    const untouched = (r: HttpRequest) => was.get(r.id) === r;
    const requests = c.requests.flatMap((r) => (untouched(r) ? (now.has(r.id) ? [now.get(r.id)!] : []) : [r]));
    const held = new Set(c.requests.map((r) => r.id));
    for (const r of m.requests) if (!was.has(r.id) && !held.has(r.id)) requests.push(r);
    return { ...c, requests };
  });
  for (const m of merged) if (!ids.has(m.id) && !before.has(m.id)) collections.push(m);
  return { ...current, collections };
}

/** `withMerged` with the tabs opened from the requests it changed brought along (see reconcileTabs). */
export function takeMerged(
  s: { workspace: Workspace; tabs: TabsState },
  saved: Workspace,
  merged: Collection[],
): { workspace: Workspace; tabs: TabsState } {
  const workspace = withMerged(s.workspace, saved, merged);
  let tabs = s.tabs;
  for (const c of workspace.collections) {
    const was = s.workspace.collections.find((x) => x.id === c.id);
    if (was && was !== c) tabs = reconcileTabs(tabs, was, c, was);
  }
  return { workspace, tabs };
}

/** The console line of each folder an answer says could not be written. */
function logFailedFolders(answer: unknown): void {
  for (const f of failuresIn(answer)) console.error('save failed', `“${f.name}” (${f.path}): ${f.error}`);
}

/**
 * The latest workspace waits for AUTOSAVE_DELAY_MS without a change and AUTOSAVE_QUIET_MS
 * without input, never longer than AUTOSAVE_LONGEST_MS after its first unsaved change. One save
 * is in flight at a time; changes meanwhile coalesce into the next one, which goes once it
 * answers, so saves reach the core in the order of the changes and always whole.
 */
export class AutosaveQueue {
  private pending: Workspace | undefined;
  /** When the oldest change in `pending` was made. */
  private since = 0;
  private lastChange = 0;
  private lastInput = -Infinity;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private inFlight = 0;
  /** The pending value is due and goes when the save in flight answers. */
  private due = false;
  private readonly now: () => number;
  /** The saves sent and not yet answered. */
  private readonly flying = new Set<Promise<void>>();
  /** The value last handed to `request`. */
  latest: Workspace | undefined;
  private busyTold = false;
  /** The workspace of the last save the core answered: what it holds. */
  private held: Workspace | undefined;
  /** Told how the save that carries the pending value settles. */
  private waiters: Waiter[] = [];
  /** Those of the save started last, until it settles. */
  private lastStarted: Waiter[] | undefined;

  constructor(private readonly deps: AutosaveDeps) {
    this.now = deps.now ?? (() => Date.now());
  }

  /** A new workspace value to save (it replaces one still waiting). */
  request(workspace: Workspace): void {
    const now = this.now();
    if (this.pending === undefined) this.since = now;
    this.pending = workspace;
    this.latest = workspace;
    this.lastChange = now;
    this.arm();
    this.tellBusy();
  }

  private tellBusy(): void {
    const busy = this.pending !== undefined || this.inFlight > 0;
    if (busy === this.busyTold) return;
    this.busyTold = busy;
    this.deps.onBusy?.(busy);
  }

  /** The user scrolled, typed or pressed: a due save waits for quiet. */
  input(): void {
    this.lastInput = this.now();
  }

  /**
   * Sends what waits at once (the page goes away, the program quits), also while another save is
   * in flight; settles once every save sent so far has answered, whether or not it succeeded.
   */
  flush(): Promise<void> {
    this.stopTimer();
    this.due = false;
    if (this.pending !== undefined) this.start();
    return Promise.all([...this.flying]).then(() => undefined);
  }

  /**
   * Sends what waits without waiting for the delay or for quiet, but after the save in flight
   * has answered, so saves still land in order: a change the user expects kept at once (an undo).
   */
  soon(): Promise<SaveSettled> {
    const settled = this.settled();
    if (this.pending === undefined) return settled;
    this.stopTimer();
    if (this.inFlight > 0) this.due = true;
    else this.start();
    return settled;
  }

  /**
   * Sends the latest value again although it did not change (a retry after a failed save),
   * with whatever waits; settles as `flush`.
   */
  retry(): Promise<void> {
    this.held = undefined; // a retry hands everything over
    if (this.pending === undefined && this.latest !== undefined) {
      this.pending = this.latest;
      this.since = this.now();
    }
    return this.flush();
  }

  /** Drops what waits (saving turned off, or the root goes). */
  drop(): void {
    this.stopTimer();
    this.due = false;
    this.pending = undefined;
    this.latest = undefined;
    this.settle(this.waiters.splice(0), { answered: false });
    this.tellBusy();
  }

  /**
   * How the save of the value handed to `request` last settles (that of the save in flight when
   * nothing waits): the core's answer, or none when it failed. Settles at once with none when
   * nothing waits or flies.
   */
  settled(): Promise<SaveSettled> {
    const list = this.pending !== undefined ? this.waiters : this.lastStarted;
    if (!list) return Promise.resolve({ answered: false });
    return new Promise((resolve) => list.push(resolve));
  }

  private settle(waiters: Waiter[], settled: SaveSettled): void {
    for (const tell of waiters) tell(settled);
  }

  /** Whether a change waits to be saved. */
  get waiting(): boolean {
    return this.pending !== undefined;
  }

  private stopTimer(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** The moment the pending value may go, or now when it is due. */
  private dueAt(): number {
    const latest = this.since + AUTOSAVE_LONGEST_MS;
    return Math.min(latest, Math.max(this.lastChange + AUTOSAVE_DELAY_MS, this.lastInput + AUTOSAVE_QUIET_MS));
  }

  private arm(): void {
    this.stopTimer();
    if (this.pending === undefined || this.due) return;
    const wait = this.dueAt() - this.now();
    this.timer = setTimeout(() => this.fire(), Math.max(0, wait));
  }

  private fire(): void {
    this.timer = undefined;
    if (this.pending === undefined) return;
    // Input since the timer was set moves the moment on.
    if (this.dueAt() > this.now()) return this.arm();
    if (this.inFlight > 0) {
      this.due = true;
      return;
    }
    this.start();
  }

  private start(): void {
    const workspace = this.pending as Workspace;
    this.pending = undefined;
    // Only while no other save is under way does the core hold exactly what `held` says.
    const payload = this.deps.delta && this.inFlight === 0 ? withUnchanged(workspace, this.held) : workspace;
    this.held = undefined;
    const waiting = this.waiters;
    this.waiters = [];
    this.lastStarted = waiting;
    this.inFlight += 1;
    const saved = this.deps.onSave?.(workspace);
    let sent: Promise<unknown>;
    try {
      sent = this.deps.send(payload);
    } catch (e) {
      sent = Promise.reject(e);
    }
    const answered = sent
      .then(
        (answer) => {
          if (needsWhole(answer)) {
            // Nothing was written: the whole workspace goes at once, and its waiters with it.
            if (this.pending === undefined) this.pending = workspace;
            this.waiters.push(...waiting);
            this.due = true;
            return;
          }
          // The last save to answer is the one the core handled last (it handles one at a time).
          if (this.inFlight === 1) this.held = workspace;
          logFailedFolders(answer);
          saved?.(answer);
          this.settle(waiting, { answered: true, answer });
        },
        (e) => {
          console.error('save failed', e);
          this.deps.onFail?.(workspace, e);
          this.settle(waiting, { answered: false });
        },
      )
      .finally(() => {
        if (this.lastStarted === waiting) this.lastStarted = undefined;
        this.flying.delete(answered);
        this.inFlight -= 1;
        if (this.inFlight === 0 && this.due) {
          this.due = false;
          if (this.pending !== undefined) this.start();
        }
        this.tellBusy();
      });
    this.flying.add(answered);
  }
}

/** The ways to save a given value (the store's newest, which may not have rendered yet) out of turn. */
export interface SaveControls {
  /**
   * Saves it and whatever waits at once, settling when the core has answered: quitting waits for
   * it. With `again` it sends the value even when unchanged.
   */
  saveNow(latest: Workspace | null, again?: boolean): Promise<void>;
  /** Sends it once the save in flight has answered (see AutosaveQueue.soon); settles as its save did. */
  saveSoon(latest: Workspace | null): Promise<SaveSettled>;
}

/**
 * Saves every new workspace value while `enabled` (see AutosaveQueue). Failures go to the
 * developer console and to `onSave`'s answer or `onFail`. A waiting save is sent when the page
 * goes away and dropped when the root unmounts.
 */
export function useAutosave(
  workspace: Workspace | null,
  enabled: boolean,
  onSave?: SaveStarted,
  onFail?: SaveFailed,
  onBusy?: (busy: boolean) => void,
): SaveControls {
  const busyHook = useRef(onBusy);
  busyHook.current = onBusy;
  const hook = useRef(onSave);
  hook.current = onSave;
  const failHook = useRef(onFail);
  failHook.current = onFail;
  const on = useRef(enabled);
  on.current = enabled;
  const queue = useMemo(
    () =>
      new AutosaveQueue({
        send: (w) => api.saveWorkspace(w),
        delta: true,
        onSave: (w) => hook.current?.(w),
        onFail: (w, e) => failHook.current?.(w, e),
        onBusy: (busy) => busyHook.current?.(busy),
      }),
    [],
  );
  useEffect(() => {
    const input = () => queue.input();
    const leave = () => void queue.flush();
    const options = { capture: true, passive: true };
    for (const name of AUTOSAVE_INPUT_EVENTS) window.addEventListener(name, input, options);
    window.addEventListener('pagehide', leave);
    return () => {
      for (const name of AUTOSAVE_INPUT_EVENTS) window.removeEventListener(name, input, options);
      window.removeEventListener('pagehide', leave);
      queue.drop();
    };
  }, [queue]);
  useEffect(() => {
    if (!workspace || !enabled) return queue.drop();
    if (workspace !== queue.latest) queue.request(workspace);
  }, [queue, workspace, enabled]);
  return useMemo(() => {
    const take = (latest: Workspace | null) => {
      if (latest && on.current && latest !== queue.latest) queue.request(latest);
    };
    return {
      saveNow: (latest: Workspace | null, again = false) => {
        take(latest);
        return again && on.current ? queue.retry() : queue.flush();
      },
      saveSoon: (latest: Workspace | null) => {
        take(latest);
        return queue.soon();
      },
    };
  }, [queue]);
}
