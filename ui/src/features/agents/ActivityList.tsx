// The agents' tool calls, newest first, with ages that stay current.
import { useEffect, useState } from 'preact/hooks';
import type { McpActivity } from '../../model/services';

const PILL: Record<McpActivity['outcome'], string> = { ok: 'ok', error: 'fail', denied: 'warn', waiting: 'wait' };
const WAITING_TIP = 'The agent stopped waiting before you answered and calls again';
const SHOWN = 100;

/** "just now", "N min ago" within the hour, else the local clock time. */
export function callTime(at: number, now: number): string {
  const seconds = Math.round((now - at) / 1000);
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.round(seconds / 60)} min ago`;
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function ActivityList({ items }: { items: McpActivity[] }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 15000);
    return () => clearInterval(timer);
  }, []);
  if (items.length === 0) return <p class="muted mcp-empty">No calls yet. Every tool call an agent makes is listed here.</p>;
  return (
    <ul class="mcp-activity">
      {items.slice(0, SHOWN).map((e) => (
        <li key={e.id} class="mcp-activity-row" title={e.outcome === 'waiting' ? WAITING_TIP : (e.error ?? undefined)}>
          <span class={`pill ${PILL[e.outcome] ?? 'fail'}`}>{e.outcome}</span>
          <div class="mcp-activity-main">
            <div>
              <span class="mono">{e.tool}</span> <span class="mcp-summary">{e.summary}</span>
            </div>
            {e.error && e.outcome !== 'waiting' && <div class="small-text mcp-activity-error">{e.error}</div>}
          </div>
          <span class="muted small-text mcp-activity-when">
            {e.client} · {callTime(e.at, now)}
          </span>
        </li>
      ))}
    </ul>
  );
}
