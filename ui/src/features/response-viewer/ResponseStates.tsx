// The response pane before an answer: the wait while a request is out, and the failure with the
// hops the send went through.
import { Terminal } from 'lucide-preact';
import { useRef } from 'preact/hooks';
import { useTicker } from '../../ui-kit/hooks';
import type { NetworkLog } from '../../model/response';
import { CANCELLED_TEXT } from '../../state/send';
import { NetworkDetails } from '../network';

export function Waiting() {
  // A slow answer shows that time goes by, so a stuck server is told from a busy page.
  const start = useRef(Date.now());
  const seconds = Math.floor((useTicker(1000, true) - start.current) / 1000);
  return (
    <div class="response-waiting">
      <span class="spinner" aria-hidden="true" />
      Sending request…
      {seconds > 0 && <span class="response-elapsed"> {seconds} s</span>}
    </div>
  );
}

/** The settings section a failure's advice points to: certificates or the proxy, else none. */
export function adviceSection(hint: string): 'certificates' | 'proxy' | null {
  if (/certificate|verification/i.test(hint)) return 'certificates';
  if (/proxy/i.test(hint)) return 'proxy';
  return null;
}

/** What the failure means, with the setting that is the way out beside it. */
function Advice({ hint, onOpenSettings }: { hint: string | null; onOpenSettings?: (section: 'certificates' | 'proxy') => void }) {
  if (!hint) return null;
  const section = adviceSection(hint);
  return (
    <div class="failure-advice">
      <span>{hint}</span>
      {section && onOpenSettings && (
        <button type="button" class="btn btn-sm" onClick={() => onOpenSettings(section)}>
          {section === 'certificates' ? 'Certificate settings…' : 'Proxy settings…'}
        </button>
      )}
    </div>
  );
}

export function Failure({
  error,
  timeline,
  hint = null,
  onOpenSettings,
  onOpenConsole,
}: {
  error: string;
  timeline: NetworkLog | null;
  hint?: string | null;
  onOpenSettings?: (section: 'certificates' | 'proxy') => void;
  onOpenConsole?: () => void;
}) {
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
        {/* The failed hop's own box below says it already when the words are the same. */}
        {error !== timeline.exchanges[timeline.exchanges.length - 1].error && (
          <div class="failure-message" role="alert">
            {error}
          </div>
        )}
        <Advice hint={hint} onOpenSettings={onOpenSettings} />
        <NetworkDetails log={timeline} />
      </div>
    );
  // The user's own cancel is no failure to send.
  if (error === CANCELLED_TEXT)
    return (
      <div class="error-box cancelled" role="status">
        <pre>{error}</pre>
      </div>
    );
  return (
    <div class="error-box" role="alert">
      <b>Could not send request</b>
      <pre>{error}</pre>
      <Advice hint={hint} onOpenSettings={onOpenSettings} />
    </div>
  );
}
