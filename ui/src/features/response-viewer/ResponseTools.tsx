// The answer's tools in the meta bar: copy the shown text, compare with another environment,
// pin, save as an example, test ideas and an AI explanation. A tool whose callback is not given
// is not shown.
import { Check, Copy, FlaskConical, MoreHorizontal, Pin, PinOff, Save, Sparkles } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { CompareSelect } from './parts';
import type { ResponseViewerProps } from './ResponseViewer';
import type { ViewId } from './views';

export interface ResponseToolsProps {
  p: ResponseViewerProps;
  view: ViewId;
  textBody: boolean;
  copied: boolean;
  saved: boolean;
  onCopy(): void;
  markSaved(): void;
  select(id: ViewId): void;
  explain(): void;
}

/** The deepest fold: the bar takes a second row, so that nothing of it lies past its edge. */
export const FOLD_WRAP = 4;

/**
 * How much of a one-row bar is folded away: 0 nothing, 1 the tools (into a menu), 2 the view
 * tabs as well (into a list), 3 the badges too (into the menu), `FOLD_WRAP` the bar wraps. It
 * measures every item of the bar, badges included: it folds while the bar's content is wider
 * than the bar, and unfolds once the bar is as wide as the content was before that step folded it.
 */
export function useBarFold(bar: { current: HTMLElement | null }): number {
  const [fold, setFold] = useState(0);
  const needed = useRef<number[]>([]);
  const check = useRef(() => {});
  check.current = () => {
    const el = bar.current;
    if (!el) return;
    setFold((f) => {
      if (f < FOLD_WRAP && el.scrollWidth > el.clientWidth + 1) {
        needed.current[f] = el.scrollWidth;
        return f + 1;
      }
      if (f > 0 && el.clientWidth >= needed.current[f - 1]) return f - 1;
      return f;
    });
  };
  // After every drawing (what the bar holds changes with the answer) and when the bar resizes.
  // The bar comes and goes with the answer (a tab without one draws no bar), so the element
  // watched is the one drawn now, not the one of the first drawing.
  const watched = useRef<{ el: HTMLElement; ro: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    const el = bar.current;
    if (watched.current?.el !== el) {
      watched.current?.ro.disconnect();
      watched.current = null;
      if (el && typeof ResizeObserver !== 'undefined') {
        const ro = new ResizeObserver(() => check.current());
        ro.observe(el);
        watched.current = { el, ro };
      }
    }
    check.current();
  });
  useEffect(() => () => watched.current?.ro.disconnect(), []);
  return fold;
}

/** The tools behind one "More tools" button, for a bar too narrow to show them; `badges` first. */
export function FoldedTools(props: ResponseToolsProps & { badges?: ComponentChildren }) {
  const [at, setAt] = useState<{ right: number; top: number; above: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  // Under its button when it fits there, else above it (the pane sits low in a short window),
  // and never past the window's top.
  useLayoutEffect(() => {
    const el = box.current;
    if (!at || !el) return;
    const height = el.getBoundingClientRect().height;
    if (at.top + height > window.innerHeight) el.style.top = `${Math.max(4, at.above - height - 2)}px`;
  }, [at]);
  useEffect(() => {
    if (!at) return;
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setAt(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setAt(null);
      button.current?.focus();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    box.current?.querySelector<HTMLElement>('button, select')?.focus();
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [at]);
  return (
    <>
      <button
        ref={button}
        type="button"
        class="icon-btn tools-more"
        title="More tools"
        aria-label="More tools"
        aria-haspopup="true"
        aria-expanded={at !== null}
        onClick={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          setAt(at ? null : { right: window.innerWidth - r.right, top: r.bottom + 2, above: r.top });
        }}
      >
        <MoreHorizontal size={14} />
      </button>
      {/* Through a portal: the pane contains its layout, and so would place a fixed box. */}
      {at &&
        createPortal(
          <div class="menu response-tools-menu" ref={box} style={{ right: `${at.right}px`, top: `${at.top}px` }}>
            {props.badges && <span class="response-badges">{props.badges}</span>}
            <ResponseTools {...props} />
          </div>,
          document.body,
        )}
    </>
  );
}

export function ResponseTools({ p, view, textBody, copied, saved, onCopy, markSaved, select, explain }: ResponseToolsProps) {
  const pinned = p.pinned ?? null;
  return (
    <span class="response-tools">
      {(view === 'pretty' || view === 'raw') && textBody && (
        <button type="button" class="btn btn-sm btn-ghost" data-tool="copy" onClick={onCopy}>
          {copied ? <Check size={12} /> : <Copy size={12} />} {copied ? 'Copied' : 'Copy'}
        </button>
      )}
      {p.onCompareEnv && (
        <CompareSelect environments={p.environments ?? []} activeEnvironmentId={p.activeEnvironmentId ?? null} onCompareEnv={p.onCompareEnv} />
      )}
      {pinned ? (
        p.onUnpin && (
          <button type="button" class="icon-btn" title="Stop comparing" aria-label="Stop comparing" onClick={p.onUnpin}>
            <PinOff size={14} />
          </button>
        )
      ) : (
        p.onPin && (
          <button type="button" class="icon-btn" title="Pin this response, then send again to compare" aria-label="Pin" onClick={p.onPin}>
            <Pin size={14} />
          </button>
        )
      )}
      {p.onSaveExample && (
        <button
          type="button"
          class="btn btn-sm btn-ghost"
          title="Save this response as an example: the mock server can answer with it and the docs show it"
          onClick={() => {
            p.onSaveExample!();
            markSaved();
          }}
        >
          {saved ? <Check size={12} /> : <Save size={12} />} <span class="tool-label">{saved ? 'Saved' : 'Save as example'}</span>
        </button>
      )}
      {p.onGenerateTests && (
        <button type="button" class="btn btn-sm btn-ghost" title="Suggest tests for this response (AI or quick rules)" aria-label="Tests" onClick={() => select('suggest')}>
          <FlaskConical size={12} /> <span class="tool-label">Tests</span>
        </button>
      )}
      {p.onExplain && (
        <button type="button" class="btn btn-sm btn-ghost" title="Explain this response with AI" aria-label="Explain" onClick={explain}>
          <Sparkles size={12} /> <span class="tool-label">Explain</span>
        </button>
      )}
    </span>
  );
}
