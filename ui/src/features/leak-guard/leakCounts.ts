// The sidebar's count of findings per folder-backed collection: a git-scope scan 700 ms after
// the last change of what the scan reads (or of the ignore list). A scan overtaken by a newer
// change is thrown away; a collection whose scan fails gets no count.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Collection } from '../../model/types';
import type { LeakGuard } from './guard';
import { scanCollection } from './guard';

export const LEAK_COUNT_DELAY_MS = 700;

const counted = (collections: Collection[]) => collections.filter((c) => c.path && !c.error);

/** What a change is compared by: the fields the scan reads, as text. */
function scannedText(collections: Collection[]): string {
  return JSON.stringify(
    counted(collections).map((c) => [c.id, c.requests, c.folders ?? [], c.auth ?? null, c.headers ?? [], c.description ?? '']),
  );
}

function sameCounts(a: Record<string, number>, b: Record<string, number>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

export function useLeakCounts(collections: Collection[], guard: LeakGuard): Record<string, number> {
  const [counts, setCounts] = useState<Record<string, number>>({});
  const text = useMemo(() => scannedText(collections), [collections]);
  const ignores = guard.ignores.state.value;
  const latest = useRef(collections);
  latest.current = collections;
  useEffect(() => {
    // Nothing to count and nothing shown: no timer, no redraw of the page.
    if (counted(latest.current).length === 0) {
      setCounts((now) => (Object.keys(now).length === 0 ? now : {}));
      return;
    }
    let stale = false;
    const timer = setTimeout(async () => {
      const next: Record<string, number> = {};
      await Promise.all(
        counted(latest.current).map(async (c) => {
          try {
            const n = (await scanCollection(c, { kind: 'git' })).length;
            if (n > 0) next[c.id] = n;
          } catch {
            // Left out: a count the scan could not make is no count.
          }
        }),
      );
      if (!stale) setCounts((now) => (sameCounts(now, next) ? now : next));
    }, LEAK_COUNT_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [text, ignores]);
  return counts;
}
