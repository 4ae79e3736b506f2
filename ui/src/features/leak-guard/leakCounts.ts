// The sidebar's count of findings per folder-backed collection: a git-scope scan 700 ms after
// the last change of such a collection (or of the ignore list). A scan overtaken by a newer
// change is thrown away; a collection whose scan fails gets no count.
//
// The workspace's values are never changed in place, so a collection that is the very object
// its last scan read holds what that scan saw: one edit scans the collection it changed, not every
// folder again, and an ignore only drops findings from the scans kept. Nothing is compared as text
// (a folder of 10,000 requests is tens of MB of it).
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Collection } from '../../model/types';
import type { LeakGuard } from './guard';
import { scanCollectionWhole } from './guard';
import type { LeakFinding } from './findings';
import { dropIgnored } from './ignoreList';

export const LEAK_COUNT_DELAY_MS = 700;

const counted = (collections: Collection[]) => collections.filter((c) => c.path && !c.error);

const sameItems = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function sameCounts(a: Record<string, number>, b: Record<string, number>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

/** The findings of a collection's last scan, ignored ones too, and the very object it read. */
interface Scan {
  of: Collection;
  findings: LeakFinding[];
}

export function useLeakCounts(collections: Collection[], guard: LeakGuard): Record<string, number> {
  const [counts, setCounts] = useState<Record<string, number>>({});
  const ignores = guard.ignores.state.value;
  // The counted collections, the same list while none of them changed.
  const list = useRef<Collection[]>([]);
  const now = counted(collections);
  if (!sameItems(now, list.current)) list.current = now;
  const current = list.current;
  const scans = useRef(new Map<string, Scan>());
  useEffect(() => {
    // Nothing to count and nothing shown: no timer, no redraw of the page.
    if (current.length === 0) {
      scans.current.clear();
      setCounts((shown) => (Object.keys(shown).length === 0 ? shown : {}));
      return;
    }
    let stale = false;
    const timer = setTimeout(async () => {
      const kept = scans.current;
      const next: Record<string, number> = {};
      await Promise.all(
        current.map(async (c) => {
          let scan = kept.get(c.id);
          if (scan?.of !== c) {
            try {
              scan = { of: c, findings: await scanCollectionWhole(c, { kind: 'git' }) };
            } catch {
              // Left out: a count the scan could not make is no count.
              return;
            }
            kept.set(c.id, scan);
          }
          const n = dropIgnored(scan.findings).length;
          if (n > 0) next[c.id] = n;
        }),
      );
      if (stale) return;
      for (const id of [...kept.keys()]) if (!current.some((c) => c.id === id)) kept.delete(id);
      setCounts((shown) => (sameCounts(shown, next) ? shown : next));
    }, LEAK_COUNT_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [current, ignores]);
  return counts;
}
