// The answer an LLM stream assembled, with its timing and token figures.
import { useMemo, useRef, useState } from 'preact/hooks';
import { MarkdownView } from '../../ui-kit';
import { aiText, type SseRecord } from './aiText';
import { formatOffset } from './format';
import { CopyButton, useFollow } from './parts';
import './realtime.css';

export function AiTextView({ events, live }: { events: readonly SseRecord[]; live: boolean }) {
  const ai = useMemo(() => aiText(events), [events]);
  const [markdown, setMarkdown] = useState(true);
  const body = useRef<HTMLDivElement | null>(null);
  const [follow] = useFollow(body, ai?.text.length ?? 0);
  void follow;
  if (!ai)
    return <div class="muted-line">No AI text deltas found in these events. OpenAI, Anthropic, Gemini, Ollama and TGI stream shapes are recognised.</div>;
  const d = Math.max(1, ai.lastMs - ai.firstMs) / 1000;
  const tokensRate = !live && ai.outputTokens !== null && ai.outputTokens !== 0;
  return (
    <div class="ai-text">
      <div class="ai-stats">
        <span class="stat">
          <span class="label">First token</span> {formatOffset(ai.firstMs).slice(1)}
        </span>
        <span class="stat">
          <span class="label">{tokensRate ? 'Tokens / s' : 'Deltas / s'}</span> {((tokensRate ? ai.outputTokens! : ai.deltas) / d).toFixed(1)}
        </span>
        <span class="stat">
          <span class="label">Deltas</span> {ai.deltas}
        </span>
        {(ai.inputTokens !== null || ai.outputTokens !== null) && (
          <span class="stat">
            <span class="label">Tokens in / out</span> {ai.inputTokens ?? '–'} / {ai.outputTokens ?? '–'}
          </span>
        )}
        {ai.finish !== null && (
          <span class="stat">
            <span class="label">Finish</span> {ai.finish}
          </span>
        )}
        <span class="shape" title="Event shape detected">
          {ai.format}
          {ai.model !== null ? ` · ${ai.model}` : ''}
        </span>
        <span class="seg">
          <button type="button" class={`btn btn-ghost${markdown ? ' active' : ''}`} onClick={() => setMarkdown(true)}>
            Markdown
          </button>
          <button type="button" class={`btn btn-ghost${markdown ? '' : ' active'}`} onClick={() => setMarkdown(false)}>
            Plain
          </button>
        </span>
        <CopyButton text={ai.text} title="Copy text" />
      </div>
      <div class="ai-body" ref={body} data-testid="ai-text">
        {markdown ? <MarkdownView text={ai.text} /> : <pre class="plain">{ai.text}</pre>}
        {live && <span class="caret" aria-hidden="true" />}
      </div>
    </div>
  );
}
