// The answer's tools in the meta bar: copy the shown text, compare with another environment,
// pin, save as an example, test ideas and an AI explanation. A tool whose callback is not given
// is not shown.
import { Check, Copy, FlaskConical, Pin, PinOff, Save, Sparkles } from 'lucide-preact';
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
