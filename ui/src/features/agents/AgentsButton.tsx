// The top bar's agents button: a badge with the waiting approvals, else a dot while the
// server runs.
import { Bot } from 'lucide-preact';
import { useMcpStatus } from './status';

export function AgentsButton({ open, onClick }: { open: boolean; onClick(): void }) {
  const status = useMcpStatus();
  const waiting = status?.pending.length ?? 0;
  const running = status?.running === true;
  const title = running ? `AI agents (MCP): on at ${status!.url}` : 'AI agents (MCP)';
  return (
    <button
      type="button"
      class={open ? 'icon-btn tool-btn mcp-btn active' : 'icon-btn tool-btn mcp-btn'}
      title={title}
      aria-label="AI agents"
      onClick={onClick}
    >
      <Bot size={16} />
      {waiting > 0 ? <span class="mcp-badge">{waiting}</span> : running && <span class="mcp-on" />}
    </button>
  );
}
