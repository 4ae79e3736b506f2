// What shows in place of the whole window when drawing it failed, and the boundary that
// catches that failure.
import { Component, type ComponentChildren } from 'preact';
import { AlertTriangle, RotateCw } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { CrashReviewDialog } from './CrashReviewDialog';
import { crashStore, useCrash } from './crashStore';

export function CrashErrorScreen({ error, onRetry }: { error: unknown; onRetry(): void }) {
  const s = useCrash();
  const [sent, setSent] = useState(false);
  const report = s.pending.find((r) => r.kind === 'render');
  const message = error instanceof Error ? error.message : String(error);
  let status = null;
  if (s.consent === 'yes') status = <span>A crash report was sent. Thank you.</span>;
  else if (sent) status = <span>Report sent. Thank you.</span>;
  else if (report)
    status = (
      <span>
        <button type="button" class="link" disabled={s.sending} onClick={async () => setSent(await crashStore.send([report.id]))}>
          Send a crash report
        </button>{' '}
        (without URLs, names or secrets) ·{' '}
        <button type="button" class="link" onClick={() => crashStore.setReview('manual')}>
          See what is sent
        </button>
      </span>
    );
  return (
    <div class="crash-screen">
      <div class="crash-screen-box">
        <AlertTriangle size={32} class="warn-icon" />
        <h2>Something went wrong</h2>
        <p>Molvek hit an error while drawing this screen. Your collections and history are saved. Try again, or reload the window.</p>
        <pre class="crash-screen-error">{message}</pre>
        <div class="crash-screen-actions">
          <button type="button" class="btn btn-primary" onClick={onRetry}>
            Try again
          </button>
          <button type="button" class="btn" onClick={() => window.location.reload()}>
            <RotateCw size={13} /> Reload window
          </button>
        </div>
        <div class="crash-screen-status muted small-text">{status}</div>
      </div>
      <CrashReviewDialog />
    </div>
  );
}

interface BoundaryState {
  error: unknown;
  failed: boolean;
}

/** Catches what drawing its children throws, records it, and shows CrashErrorScreen instead. */
export class AppErrorBoundary extends Component<{ children?: ComponentChildren }, BoundaryState> {
  state: BoundaryState = { error: null, failed: false };

  componentDidCatch(error: unknown, info?: { componentStack?: string }) {
    this.setState({ error, failed: true });
    void crashStore.record('render', error, true, info?.componentStack || undefined);
  }

  render() {
    if (this.state.failed) return <CrashErrorScreen error={this.state.error} onRetry={() => this.setState({ error: null, failed: false })} />;
    return this.props.children;
  }
}
