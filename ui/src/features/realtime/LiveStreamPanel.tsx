// The response area while a streamed send runs: status, the events so far, the AI text once
// one is found, the headers, and Stop.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { LiveStream } from '../../model/realtime';
import { formatSize } from '../../model/model';
import { AiTextView } from './AiTextView';
import { aiText } from './aiText';
import { formatElapsed } from './format';
import { SseEventList } from './SseEventList';
import { HeadersTable } from '../../ui-kit/HeadersTable';
import { useTicker } from '../../ui-kit/hooks';
import './realtime.css';

type View = 'events' | 'text' | 'headers';

export { useTicker };

export function LiveStreamPanel({ live, onStop }: { live: LiveStream; onStop(): void }) {
  const now = useTicker(250, true);
  const hasText = useMemo(() => aiText(live.events) !== null, [live.events]);
  const [view, setView] = useState<View>('events');
  const movedToText = useRef(false);
  useEffect(() => {
    if (hasText && !movedToText.current) {
      movedToText.current = true;
      setView('text');
    }
  }, [hasText]);
  const shown: View = view === 'text' && !hasText ? 'events' : view;
  // The totals count the events dropped from a long stream too.
  const count = live.events.filter((e) => !e.comment).length + (live.droppedTotals?.events ?? 0);
  const bytes = live.events.reduce((n, e) => n + e.data.length, live.droppedTotals?.bytes ?? 0);
  return (
    <div class="live-stream">
      <div class="live-head">
        <span class={`status ${live.status < 300 ? 'ok' : 'bad'}`}>
          {live.status} {live.statusText}
        </span>
        <span class="pill streaming">Streaming</span>
        <span class="elapsed">{formatElapsed(now - live.sentAtMs)}</span>
        <span class="count">{count} events</span>
        <span class="size">{formatSize(bytes)}</span>
        <span class="live-views" role="tablist">
          <button type="button" role="tab" aria-selected={shown === 'events'} class={`view-tab${shown === 'events' ? ' active' : ''}`} onClick={() => setView('events')}>
            Events
          </button>
          {hasText && (
            <button type="button" role="tab" aria-selected={shown === 'text'} class={`view-tab${shown === 'text' ? ' active' : ''}`} onClick={() => setView('text')}>
              Text
            </button>
          )}
          <button type="button" role="tab" aria-selected={shown === 'headers'} class={`view-tab${shown === 'headers' ? ' active' : ''}`} onClick={() => setView('headers')}>
            Headers ({live.headers.length})
          </button>
        </span>
        <button type="button" class="btn btn-danger stop" title="Close the stream and keep what arrived" onClick={onStop}>
          Stop
        </button>
      </div>
      {shown === 'events' && <SseEventList events={live.events} live={true} dropped={live.dropped ?? 0} />}
      {shown === 'text' && <AiTextView events={live.events} live={true} />}
      {shown === 'headers' && <HeadersTable headers={live.headers} compact />}
    </div>
  );
}
