// The small views the contract panel shows in several places: the drift banner and the list of
// endpoints.
import { MethodBadge } from '../../ui-kit';
import './contract.css';
import { driftSummary, type Drift, type Endpoint } from './model';

export function DriftBanner({ drift, onReview }: { drift: Drift; onReview(): void }) {
  return (
    <div class={`contract-banner ${drift.breaking > 0 ? 'warn' : 'info'}`} role="status">
      <strong>Spec changed</strong>
      <span class="contract-banner-text">{driftSummary(drift)}</span>
      <span class="spacer" />
      <button type="button" class="btn btn-sm" onClick={onReview}>
        Review changes
      </button>
    </div>
  );
}

export function EndpointList({ endpoints, sign, limit }: { endpoints: Endpoint[]; sign?: '+' | '−'; limit?: number }) {
  const shown = limit !== undefined ? endpoints.slice(0, limit) : endpoints;
  const left = endpoints.length - shown.length;
  return (
    <ul class="endpoint-list">
      {shown.map((e) => (
        <li key={`${sign ?? ''}${e.method} ${e.path}`} class={sign === '+' ? 'added' : sign === '−' ? 'removed' : undefined}>
          {sign && <span class="endpoint-sign">{sign}</span>}
          <MethodBadge method={e.method} />
          <span class="endpoint-path">{e.path}</span>
          {e.summary && <span class="endpoint-summary muted">{e.summary}</span>}
        </li>
      ))}
      {left > 0 && <li class="muted">{`and ${left} more`}</li>}
    </ul>
  );
}
