// The Contract tab of the response view: what the last check of this response found.
import { Loader2 } from 'lucide-preact';
import type { ContractReport } from '../../model/tab';
import { MethodBadge } from '../../ui-kit';
import { DriftBanner } from './parts';
import { ISSUE_LABELS, reportBanner, type Drift } from './model';

export interface ContractTabProps {
  result: { report: ContractReport | null; error: string | null };
  drift: Drift | null;
  onReviewDrift(): void;
  onSettings(): void;
}

export function ContractTab(p: ContractTabProps) {
  const { report, error } = p.result;
  return (
    <div class="contract-tab">
      {p.drift && <DriftBanner drift={p.drift} onReview={p.onReviewDrift} />}
      {error !== null ? (
        <div class="contract-banner fail" role="alert">
          <strong>Could not check the contract</strong>
          <span class="contract-banner-text">{error}</span>
          <span class="spacer" />
          <button type="button" class="btn btn-sm" onClick={p.onSettings}>
            Spec settings…
          </button>
        </div>
      ) : report ? (
        <ReportView report={report} />
      ) : (
        <div class="contract-checking muted">
          <Loader2 size={14} class="spin" /> Checking against the spec…
        </div>
      )}
    </div>
  );
}

function ReportView({ report }: { report: ContractReport }) {
  const op = report.operation as { method: string; path: string } | null | undefined;
  const ordered = [...report.issues.filter((i) => i.severity === 'error'), ...report.issues.filter((i) => i.severity !== 'error')];
  const banner = report.issues.length > 0 ? reportBanner(report) : null;
  return (
    <>
      <div class="contract-head">
        {op ? (
          <span class="contract-operation">
            <MethodBadge method={op.method} />
            <span class="endpoint-path">{op.path}</span>
            {report.response && <span class="chip">{`response ${report.response}`}</span>}
          </span>
        ) : (
          <span class="muted">No matching operation</span>
        )}
        <span class="spacer" />
        <span class="muted" title="Spec">
          {report.spec}
        </span>
      </div>
      {!banner ? (
        <div class="contract-banner ok">
          <strong>Matches the contract</strong>
          <span class="contract-banner-text">
            {report.bodyChecked
              ? 'Status, content type and body follow the spec.'
              : 'Status follows the spec. The spec has no JSON schema for this body.'}
          </span>
        </div>
      ) : (
        <>
          <div class={`contract-banner ${banner.tone}`}>
            <strong>{banner.title}</strong>
            <span class="contract-banner-text">{banner.counts}</span>
          </div>
          <table class="contract-issues">
            <thead>
              <tr>
                <th>Field</th>
                <th>Contract</th>
                <th>Actual</th>
                <th>Issue</th>
              </tr>
            </thead>
            <tbody>
              {ordered.map((i, n) => (
                <tr key={n} title={i.message}>
                  <td class="mono">{i.path === '' ? '—' : i.path}</td>
                  <td class="mono">{i.expected}</td>
                  <td>
                    <span class={`chip severity-${i.severity}`}>{i.actual}</span>
                  </td>
                  <td>{`${ISSUE_LABELS[i.kind] ?? i.kind}${i.count > 1 ? ` · ${i.count}×` : ''}`}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </>
  );
}
