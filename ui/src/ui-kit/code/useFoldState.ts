// A FoldState built from a text and a language, recomputed when either changes. Large texts
// get their ranges from the code worker; until then they show unfolded.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { foldRanges, type FoldRange } from './foldRanges';
import { foldedTo, keepCollapsed, maxDepth, PackedRanges, rangeMap, toggled, type FoldState } from './foldState';
import { TextLines } from './lines';
import type { Language } from './language';
import { runCodeJob, WORKER_THRESHOLD } from './runCodeJob';

interface Computed {
  text: string;
  lang: Language;
  ranges: ReadonlyMap<number, FoldRange>;
}

const NO_RANGES: ReadonlyMap<number, FoldRange> = new Map();

/** `lines` may come with the text when the code worker already split it. */
/**
 * `keptAs` names the text in the code worker (it kept it from an earlier job), so that a large
 * text is folded there without posting it again.
 */
export function useFoldState(text: string, lang: Language, given?: TextLines, keptAs?: string): FoldState {
  const lines = useMemo(() => given ?? new TextLines(text), [text, given]);
  const inPlace = text.length <= WORKER_THRESHOLD;
  const sync = useMemo(() => (inPlace ? rangeMap(foldRanges(lines, lang)) : null), [lines, lang, inPlace]);
  const [fromWorker, setFromWorker] = useState<Computed | null>(null);
  useEffect(() => {
    // The ranges of a text no longer shown hold it (and an index as long as its lines): drop them.
    setFromWorker((f) => (f && (f.text !== text || f.lang !== lang) ? null : f));
    if (inPlace) return;
    const job = new AbortController();
    const kept = keptAs ? runCodeJob({ kind: 'foldKept', key: keptAs, lang }, job.signal) : Promise.resolve(null);
    kept.then((packed) => packed ?? runCodeJob({ kind: 'fold', text, lang }, job.signal)).then((packed) =>
      setFromWorker({ text, lang, ranges: new PackedRanges(packed, lines.length) }),
    );
    return () => job.abort();
  }, [text, lang, inPlace, lines, keptAs]);
  const ranges =
    sync ?? (fromWorker && fromWorker.text === text && fromWorker.lang === lang ? fromWorker.ranges : NO_RANGES);

  const [collapsed, setCollapsed] = useState<{ ranges: ReadonlyMap<number, FoldRange>; set: ReadonlySet<number> }>({
    ranges,
    set: new Set(),
  });
  // New ranges keep the collapsed starts that still begin a range; a pending worker job
  // (no ranges yet) leaves the stored set alone.
  const current = useMemo(
    () => (collapsed.ranges === ranges ? collapsed.set : keepCollapsed(collapsed.set, ranges)),
    [collapsed, ranges],
  );
  useEffect(() => {
    if (collapsed.ranges !== ranges && ranges !== NO_RANGES) setCollapsed({ ranges, set: current });
  }, [ranges]);
  const update = (next: (set: ReadonlySet<number>) => Set<number>) =>
    setCollapsed((c) => ({ ranges, set: next(c.ranges === ranges ? c.set : keepCollapsed(c.set, ranges)) }));

  return useMemo(() => {
    const depth = maxDepth(ranges);
    return {
      lang,
      lines,
      ranges,
      collapsed: current,
      toggle: (start: number) => update((set) => toggled(set, start)),
      foldTo: (level: number) => update(() => foldedTo(ranges, level)),
      expandAll: () => update(() => new Set()),
      maxDepth: depth,
      foldable: ranges.size > 0,
    };
  }, [lang, lines, ranges, current]);
}
