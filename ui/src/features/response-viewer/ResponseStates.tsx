// The response pane before an answer: the wait while a request is out, and the failure with the
// hops the send went through.
import { Terminal } from 'lucide-preact';
import type { NetworkLog } from '../../model/response';
import { NetworkDetails } from '../network';

export function Waiting() {
  return (
    <div class="response-waiting">
      <span class="spinner" aria-hidden="true" />
      Sending request…
    </div>
  );
}

export function Failure({ error, timeline, onOpenConsole }: { error: string; timeline: NetworkLog | null; onOpenConsole?: () => void }) {
  if (timeline && timeline.exchanges.length > 0)
    return (
      <div class="response-failure">
        <div class="meta-bar">
          <span class="chip status fail">Failed</span>
          <span class="spacer" />
          {onOpenConsole && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={onOpenConsole}>
              <Terminal size={13} /> Console
            </button>
          )}
        </div>
        <div class="failure-message" role="alert">
          {error}
        </div>
        <NetworkDetails log={timeline} />
      </div>
    );
  return (
    <div class="error-box" role="alert">
      <b>Could not send request</b>
      <pre>{error}</pre>
    </div>
  );
}
