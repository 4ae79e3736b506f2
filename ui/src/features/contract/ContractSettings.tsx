// The Contract section of a collection's settings: the spec it is checked against, what the spec
// holds, the drift since it was last seen and the endpoints no request covers yet.
import { RefreshCw } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { chooseFile } from '../../ipc/shell';
import { DriftBanner, EndpointList } from './parts';
import { counted, specPathFor, type ContractState, type Endpoint } from './model';

export interface ContractSettingsProps {
  contract: string;
  /** The collection's folder on disk, when it is stored as one. */
  folder?: string;
  state: ContractState | null;
  onChange(contract: string): void;
  onRefresh(): void;
  onReviewDrift(): void;
  onAddRequests(endpoints: Endpoint[]): Promise<void>;
}

export function ContractSettings(p: ContractSettingsProps) {
  const [text, setText] = useState(p.contract);
  const [adding, setAdding] = useState(false);
  useEffect(() => setText(p.contract), [p.contract]);
  // A typed path inside the collection folder is saved relative to it, as a chosen one is.
  const commit = (value: string) => {
    const v = specPathFor(value.trim(), p.folder);
    setText(v);
    if (v !== p.contract) p.onChange(v);
  };
  const browse = async () => {
    const chosen = await chooseFile('OpenAPI spec', {
      ...(p.folder ? { defaultPath: p.folder } : {}),
      filters: [{ name: 'OpenAPI / Swagger', extensions: ['yaml', 'yml', 'json'] }],
    });
    if (chosen === null) return;
    const stored = specPathFor(chosen, p.folder);
    setText(stored);
    if (stored !== p.contract) p.onChange(stored);
  };
  const status = p.state?.status ?? null;
  const uncovered = status?.uncovered ?? [];
  const add = async () => {
    setAdding(true);
    try {
      await p.onAddRequests(uncovered);
    } finally {
      setAdding(false);
    }
  };
  return (
    <div class="contract-settings">
      <p class="muted small-text">
        Every response of this collection is checked against this OpenAPI 3 or Swagger 2 spec (JSON or YAML). The
        collection runner and <code>molvek run</code> use it too: contract errors fail the request.
        {p.folder ? ' A path inside the collection folder is saved relative to it.' : ''}
      </p>
      <label class="field">
        <span>Spec file or URL</span>
        <div class="row-gap">
          <input
            value={text}
            placeholder="openapi.yaml or https://api.example.com/openapi.json"
            spellcheck={false}
            onInput={(e) => setText(e.currentTarget.value)}
            onBlur={(e) => commit(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commit(e.currentTarget.value);
            }}
          />
          <button type="button" class="btn btn-sm" title="Choose a file" onClick={() => void browse()}>
            Browse…
          </button>
          {p.contract !== '' && (
            <button type="button" class="btn btn-sm icon-btn" title="Read the spec again" aria-label="Read the spec again" onClick={p.onRefresh}>
              <RefreshCw size={14} class={p.state?.loading ? 'spin' : undefined} />
            </button>
          )}
        </div>
      </label>
      {p.contract !== '' && p.state?.error && (
        <div class="contract-banner fail" role="alert">
          <strong>Could not read the spec</strong>
          <span class="contract-banner-text">{p.state.error}</span>
        </div>
      )}
      {p.contract !== '' && status && (
        <>
          <div class="contract-figures">
            <div>
              <strong>{status.spec}</strong>
              <span class="muted">spec</span>
            </div>
            <div>
              <strong>{status.endpoints}</strong>
              <span class="muted">endpoints</span>
            </div>
            <div class={uncovered.length === 0 ? 'good' : undefined}>
              <strong>{status.endpoints - uncovered.length}</strong>
              <span class="muted">covered by requests</span>
            </div>
          </div>
          {status.drift && <DriftBanner drift={status.drift} onReview={p.onReviewDrift} />}
          {uncovered.length > 0 && (
            <div class="contract-uncovered">
              <div class="row-gap">
                <span>{`Not covered yet (${uncovered.length})`}</span>
                <span class="spacer" />
                <button type="button" class="btn btn-sm" disabled={adding} onClick={() => void add()}>
                  {`Add ${counted(uncovered.length, 'request')}`}
                </button>
              </div>
              <EndpointList endpoints={uncovered} limit={8} />
            </div>
          )}
        </>
      )}
    </div>
  );
}
