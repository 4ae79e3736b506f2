// Hooks that several views share: a clock that ticks while wanted, and following a growing list.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { RefObject } from 'preact';

/** The current time, renewed every `ms` while `on`. */
export function useTicker(ms: number, on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms, on]);
  return now;
}

/** Whether `on` has held for `ms` without a break; false again as soon as it ends. */
export function useHeldFor(on: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    setHeld(false);
    if (!on) return;
    const t = setTimeout(() => setHeld(true), ms);
    return () => clearTimeout(t);
  }, [on, ms]);
  return on && held;
}

/**
 * Keeps a scrolled list at its end while following: scrolling to within 24 px of the end
 * turns following on, scrolling up by more than 4 px elsewhere turns it off. `mark` changes
 * whenever the listed rows do (a count alone stays the same once old rows are dropped).
 */
export function useFollow(ref: RefObject<HTMLElement | null>, mark: number | string): [boolean, (on: boolean) => void] {
  const [follow, setFollow] = useState(true);
  const following = useRef(follow);
  following.current = follow;
  const last = useRef(0);
  const lastHeight = useRef(0);
  useEffect(() => {
    const el = ref.current;
    if (follow && el) el.scrollTop = el.scrollHeight;
  }, [mark, follow]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onScroll = () => {
      const nearEnd = el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
      // A scroll that comes with a change of the content's height is the list redrawing (a
      // windowed list's spacers change once its rows are measured), not the user leaving the end.
      const resized = el.scrollHeight !== lastHeight.current;
      lastHeight.current = el.scrollHeight;
      if (nearEnd) setFollow(true);
      else if (resized && following.current) el.scrollTop = el.scrollHeight;
      else if (el.scrollTop < last.current - 4) setFollow(false);
      last.current = el.scrollTop;
    };
    el.addEventListener('scroll', onScroll);
    return () => el.removeEventListener('scroll', onScroll);
  }, [ref.current]);
  return [follow, setFollow];
}

/** One page job at a time: each start aborts the one before, and so does leaving the view. */
export interface Job {
  /** Aborts the running job, if any, and answers the signal of a new one. */
  start(): AbortSignal;
  /** Aborts the running job, if any. */
  abort(): void;
}

export function useJob(): Job {
  const current = useRef<AbortController | null>(null);
  const job = useRef<Job>({
    start() {
      current.current?.abort();
      current.current = new AbortController();
      return current.current.signal;
    },
    abort() {
      current.current?.abort();
      current.current = null;
    },
  });
  useEffect(() => () => job.current.abort(), []);
  return job.current;
}
