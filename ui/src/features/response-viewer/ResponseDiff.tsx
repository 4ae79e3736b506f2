// The current response against a pinned one: canonical bodies or status and headers, as a
// line diff with three lines of context. Large bodies are compared in the code worker.
import { GitCompare } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { diffCounts, entriesOf, runCodeJob, useRowWindow, withContext, type DiffEntry, type DiffGap } from '../../ui-kit/code';
import { canonicalBody, statusAndHeaderText, type ComparedResponse } from './compare';
import './feature.css';

export interface ResponseDiffProps {
  before: ComparedResponse;
  beforeLabel: string;
  after: ComparedResponse;
  afterLabel: string;
}

type Mode = 'body' | 'headers';

async function canonical(r: ComparedResponse, signal: AbortSignal): Promise<string> {
  if (r.bodyIsBase64) return canonicalBody(r);
  const sorted = await runCodeJob({ kind: 'sortedJson', text: r.body }, signal);
  return canonicalBody(r, () => sorted);
}

function useDiff(before: ComparedResponse, after: ComparedResponse, mode: Mode): DiffEntry[] | null {
  const [result, setResult] = useState<{ key: unknown[]; entries: DiffEntry[] } | null>(null);
  const key = [before, after, mode];
  useEffect(() => {
    const job = new AbortController();
    (async () => {
      const [oldText, newText] =
        mode === 'body'
          ? await Promise.all([canonical(before, job.signal), canonical(after, job.signal)])
          : [statusAndHeaderText(before), statusAndHeaderText(after)];
      const kinds = await runCodeJob({ kind: 'diff', oldText, newText }, job.signal);
      if (!job.signal.aborted) setResult({ key, entries: entriesOf(kinds, oldText.split('\n'), newText.split('\n')) });
    })();
    return () => job.abort();
  }, key);
  return result && result.key.every((k, i) => k === key[i]) ? result.entries : null;
}

const SIGN = { same: ' ', add: '+', del: '−' } as const;

function Line({ e }: { e: DiffEntry | DiffGap }) {
  if (e.kind === 'gap') return <div class="diff-row diff-gap">⋯ {e.count} unchanged lines</div>;
  return (
    <div class={`diff-row diff-${e.kind}`}>
      <span class="diff-num">{e.a ?? ''}</span>
      <span class="diff-num">{e.b ?? ''}</span>
      <span class="diff-sign">{SIGN[e.kind]}</span>
      <span class="diff-text">{e.text}</span>
    </div>
  );
}

export function ResponseDiff({ before, beforeLabel, after, afterLabel }: ResponseDiffProps) {
  const [mode, setMode] = useState<Mode>('body');
  const entries = useDiff(before, after, mode);
  const counts = useMemo(() => (entries ? diffCounts(entries) : { added: 0, deleted: 0 }), [entries]);
  const shown = useMemo(() => (entries ? withContext(entries, 3) : []), [entries]);
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useRowWindow(shown.length, scroller, '.diff-row');
  const same = entries !== null && counts.added === 0 && counts.deleted === 0;
  return (
    <div class="response-diff">
      <div class="diff-head">
        <GitCompare size={14} />
        <span class="diff-labels">
          <b>{beforeLabel}</b>
          {` (${before.status}, ${before.timeMs} ms) → `}
          <b>{afterLabel}</b>
          {` (${after.status}, ${after.timeMs} ms)`}
        </span>
        <span class="diff-added">+{counts.added}</span>
        <span class="diff-deleted">−{counts.deleted}</span>
        <span class="diff-switch" role="group">
          {(['body', 'headers'] as const).map((m) => (
            <button key={m} type="button" aria-pressed={mode === m} class={mode === m ? 'active' : ''} onClick={() => setMode(m)}>
              {m === 'body' ? 'Body' : 'Status & headers'}
            </button>
          ))}
        </span>
      </div>
      {same ? (
        <div class="diff-none">
          {'No differences'}
          {mode === 'body' && ' in the body (JSON compared with keys sorted)'}
          {'.'}
        </div>
      ) : (
        <div class="diff-lines" ref={scroller} onScroll={rows.onScroll}>
          {rows.before > 0 && <div style={{ height: `${rows.before}px` }} />}
          {shown.slice(rows.first, rows.last).map((e, k) => (
            <Line key={rows.first + k} e={e} />
          ))}
          {rows.after > 0 && <div style={{ height: `${rows.after}px` }} />}
        </div>
      )}
    </div>
  );
}
