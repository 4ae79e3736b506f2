// The smaller pieces of the response pane: test results, the environment comparison menu, the
// headers table, the binary body line.
import { Check, X } from 'lucide-preact';
import { formatSize } from '../../model/model';
import type { HttpResponse } from '../../model/response';
import type { CheckResult } from '../../model/tab';
import type { Environment } from '../../model/types';
export { HeadersTable } from '../../ui-kit/HeadersTable';

export const VALUE_LIMIT = 200;

/** A value cut to its first 200 characters followed by "…" when longer. */
export function shortValue(v: string): string {
  return v.length > VALUE_LIMIT ? `${v.slice(0, VALUE_LIMIT)}…` : v;
}

export function TestResults({ checks, error }: { checks: CheckResult | null; error?: string | null }) {
  const assertions = checks?.assertions ?? [];
  const variables = Object.entries(checks?.variables ?? {});
  return (
    <div class="test-results">
      {error && (
        <div class="error-box" role="alert">
          <b>Could not run the checks</b>
          <pre>{error}</pre>
        </div>
      )}
      {assertions.map((a, k) => (
        <div key={k} class={`test-line ${a.passed ? 'pass' : 'fail'}`}>
          {a.passed ? <Check size={13} aria-label="passed" /> : <X size={13} aria-label="failed" />}
          <span>{a.message}</span>
        </div>
      ))}
      {variables.length > 0 && (
        <>
          <h4>Variables set from this response</h4>
          <table class="kv-table">
            <tbody>
              {variables.map(([name, value]) => (
                <tr key={name}>
                  <td class="mono">{`{{${name}}}`}</td>
                  <td class="mono">{shortValue(value)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}

export const NO_ENVIRONMENT = '__none';

export function CompareSelect({
  environments,
  activeEnvironmentId,
  onCompareEnv,
}: {
  environments: Environment[];
  activeEnvironmentId: string | null;
  onCompareEnv(id: string | null): void;
}) {
  return (
    <select
      class="compare-select"
      title="Send this request with another environment and compare the responses"
      value=""
      onChange={(e) => {
        const v = e.currentTarget.value;
        // The control shows its first option again whatever was chosen.
        e.currentTarget.value = '';
        if (v === '') return;
        onCompareEnv(v === NO_ENVIRONMENT ? null : v);
      }}
    >
      <option value="">⇄ Compare with…</option>
      {environments
        .filter((e) => e.id !== activeEnvironmentId)
        .map((e) => (
          <option key={e.id} value={e.id}>
            {e.name}
          </option>
        ))}
      {activeEnvironmentId !== null && environments.some((e) => e.id === activeEnvironmentId) && (
        <option value={NO_ENVIRONMENT}>No environment</option>
      )}
    </select>
  );
}

export function BinaryBody({ response, contentType }: { response: HttpResponse; contentType: string }) {
  if (contentType.toLowerCase().startsWith('image/'))
    return (
      <div class="image-body">
        <img src={`data:${contentType};base64,${response.body}`} alt="response" />
      </div>
    );
  return <div class="muted-line">{`Binary response (${formatSize(response.sizeBytes)}, ${contentType || 'unknown type'}).`}</div>;
}
