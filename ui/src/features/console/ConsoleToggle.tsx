// The top bar's console button, with a dot while the console is closed and the request log
// holds a failed exchange.
import { Terminal } from 'lucide-preact';
import { requestLog } from '../../state/requestLog';
import { entryFailed } from './consoleText';
import './console.css';

export function ConsoleToggle({ open, onToggle }: { open: boolean; onToggle(): void }) {
  const failing = !open && requestLog.store.state.value.some(entryFailed);
  return (
    <button
      type="button"
      class={open ? 'icon-btn tool-btn console-toggle on' : 'icon-btn tool-btn console-toggle'}
      title="Console: every request with headers sent, redirects, timing and TLS (Ctrl+Alt+C)"
      aria-pressed={open}
      onClick={onToggle}
    >
      <Terminal size={16} />
      {failing && <span class="console-dot" aria-hidden="true" />}
    </button>
  );
}

/** Ctrl or ⌘ with Alt and the C key by position, whatever letter the layout gives it. */
export function isConsoleShortcut(e: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'altKey' | 'code'>): boolean {
  return (e.ctrlKey || e.metaKey) && e.altKey && e.code === 'KeyC';
}
