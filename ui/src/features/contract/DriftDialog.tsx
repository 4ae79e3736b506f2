// What changed in a collection's spec since it was last seen, the requests to review, and
// "Mark as seen".
import { Loader2 } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { MethodBadge, Modal } from '../../ui-kit';
import { EndpointList } from './parts';
import { addedUncovered, changeGroups, counted, type ContractStatus, type Endpoint } from './model';

export interface DriftDialogProps {
  collectionName: string;
  status: ContractStatus;
  onClose(): void;
  onAccept(): Promise<void>;
  onAddRequests(endpoints: Endpoint[]): Promise<void>;
  onOpenRequest(requestId: string): void;
}

export function DriftDialog(p: DriftDialogProps) {
  const [busy, setBusy] = useState(false);
  const [added, setAdded] = useState(false);
  const { drift, affected } = p.status;
  const fresh = addedUncovered(p.status);
  const seen = p.status.acceptedAtMs > 0 ? new Date(p.status.acceptedAtMs).toLocaleString() : 'earlier';
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const footer = (
    <>
      <span class="muted small-text">{`Compared with the copy seen ${seen}.`}</span>
      <span class="spacer" />
      <button type="button" class="btn" onClick={p.onClose}>
        Later
      </button>
      <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void run(p.onAccept)}>
        {busy && <Loader2 size={14} class="spin" />} Mark as seen
      </button>
    </>
  );
  return (
    <Modal closeOn={['escape', 'backdrop']} title={`Spec changes · ${p.collectionName}`} wide onClose={p.onClose} footer={footer}>
      <div class="drift-dialog">
        {!drift ? (
          <p>The spec has not changed since you last looked.</p>
        ) : (
          <>
            <div class="row-gap drift-versions">
              <span>{drift.from}</span>
              <span>→</span>
              <span>{drift.to}</span>
              <span class="spacer" />
              {drift.breaking > 0 ? (
                <span class="chip severity-error">{counted(drift.breaking, 'breaking change')}</span>
              ) : (
                <span class="chip good">no breaking changes</span>
              )}
            </div>
            {(drift.added.length > 0 || drift.removed.length > 0) && (
              <section>
                <div class="row-gap">
                  <h4>Endpoints</h4>
                  <span class="spacer" />
                  {fresh.length > 0 && (
                    <button
                      type="button"
                      class="btn btn-sm btn-primary"
                      disabled={busy || added}
                      onClick={() =>
                        void run(async () => {
                          await p.onAddRequests(fresh);
                          setAdded(true);
                        })
                      }
                    >
                      {added ? 'Added' : `Add ${counted(fresh.length, 'new request')}`}
                    </button>
                  )}
                </div>
                <EndpointList endpoints={drift.added} sign="+" />
                <EndpointList endpoints={drift.removed} sign="−" />
              </section>
            )}
            {drift.changes.length > 0 && (
              <section>
                <h4>{`Changed endpoints (${changeGroups(drift.changes).length})`}</h4>
                {changeGroups(drift.changes).map((g) => (
                  <div key={`${g.method} ${g.path}`} class="drift-change">
                    <div class="row-gap">
                      <MethodBadge method={g.method} />
                      <span class="endpoint-path">{g.path}</span>
                    </div>
                    <ul>
                      {g.changes.map((c, i) => (
                        <li key={i}>
                          {c.message}
                          {c.breaking && <span class="chip severity-error">breaking</span>}
                        </li>
                      ))}
                    </ul>
                  </div>
                ))}
              </section>
            )}
            {affected.length > 0 && (
              <section>
                <h4>{`Requests to review (${affected.length})`}</h4>
                <ul class="drift-affected">
                  {affected.map((a) => (
                    <li key={a.requestId} class="row-gap">
                      <button type="button" class="link" onClick={() => p.onOpenRequest(a.requestId)}>
                        {a.name}
                      </button>
                      <MethodBadge method={a.method} />
                      <span class="endpoint-path">{a.path}</span>
                      {a.removed ? (
                        <span class="chip severity-error">endpoint removed</span>
                      ) : a.breaking ? (
                        <span class="chip severity-warning">breaking change</span>
                      ) : (
                        <span class="chip">changed</span>
                      )}
                    </li>
                  ))}
                </ul>
              </section>
            )}
            <p class="muted small-text">Adding requests never touches the ones you already have.</p>
          </>
        )}
      </div>
    </Modal>
  );
}
