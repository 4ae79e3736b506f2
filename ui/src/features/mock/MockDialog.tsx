// The "Mock server" dialog: starts, reloads and stops the server for one collection, shows its
// routes with the example each serves, and the calls received. Closing it leaves the server on.
import { AlertTriangle } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, errorText } from '../../ipc';
import { writeClipboard } from '../../ipc/shell';
import { EMPTY_MOCK_STATUS, statusTone, type MockStatus } from '../../model/examples';
import type { Collection } from '../../model/types';
import { MethodBadge, Modal, NumberField } from '../../ui-kit';
import { StatusPill } from './ExamplesEditor';
import { collectionOption, curlTip, footerText, parsePort, shownRoutes } from './mockPanel';
import './mock.css';

export interface MockDialogProps {
  collections: Collection[];
  collectionId: string | null;
  onDefaultExample(collectionId: string, requestId: string, exampleId: string): void;
  onClose(): void;
}

export function MockDialog({ collections, collectionId, onDefaultExample, onClose }: MockDialogProps) {
  const [chosen, setChosen] = useState<string | null>(
    (collectionId && collections.some((c) => c.id === collectionId) ? collectionId : collections[0]?.id) ?? null,
  );
  const [port, setPort] = useState(4010);
  const [status, setStatus] = useState<MockStatus>(EMPTY_MOCK_STATUS);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const poll = () =>
      api.mockStatus().then(
        (s) => alive.current && setStatus(s),
        () => {},
      );
    void poll();
    const timer = setInterval(poll, 1000);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  const collection = collections.find((c) => c.id === chosen);
  const routes = shownRoutes(status, collection);
  const answer = (p: Promise<MockStatus>) =>
    p.then(
      (s) => alive.current && setStatus(s),
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  const start = () => {
    if (!collection) return;
    setError(null);
    void answer(api.mockStart(collection.requests, port));
  };
  const pick = (key: string, exampleId: string) => {
    setError(null);
    if (collection && collection.requests.some((r) => r.id === key)) onDefaultExample(collection.id, key, exampleId);
    if (status.running) void answer(api.mockSelect(key, exampleId));
  };
  const tip = curlTip(status, routes);
  const hits = [...status.hits].reverse();

  return (
    <Modal closeOn={['escape', 'backdrop']} title="Mock server" wide class="mock-dialog" onClose={onClose} footer={<span class={`mock-footer${error ? ' error' : ''}`}>{footerText(status, error, routes)}</span>}>
      <div class="mock-settings">
        <label>
          Collection
          <select aria-label="Collection" value={chosen ?? ''} onChange={(e) => setChosen(e.currentTarget.value)}>
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {collectionOption(c)}
              </option>
            ))}
          </select>
        </label>
        <label>
          Port
          <NumberField min={1} max={65535} aria-label="Port" value={port} onText={(text) => setPort(parsePort(text))} />
        </label>
        {status.url && (
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => void writeClipboard(status.url!)}>
            Copy URL
          </button>
        )}
        <span class="mock-gap" />
        {status.running ? (
          <>
            <button type="button" class="btn btn-sm" data-action="reload" title="Restart with the latest examples" onClick={start}>
              Reload
            </button>
            <button type="button" class="btn btn-sm" data-action="stop" onClick={() => (setError(null), void answer(api.mockStop()))}>
              Stop
            </button>
          </>
        ) : (
          <button type="button" class="btn btn-sm btn-primary" data-action="start" disabled={!collection} onClick={start}>
            Start
          </button>
        )}
      </div>
      <div class="mock-columns">
        <section class="mock-routes">
          <h3>Routes · click an example to serve it</h3>
          {routes.length === 0 ? (
            <p class="hint">
              No request in this collection has an example yet. Send a request and click Save as example above the response, or add one in the request's Examples tab (200, 404, 500 templates).
            </p>
          ) : (
            <>
              {routes.map((r) => (
                <div key={r.key} class="mock-route" data-route={r.key}>
                  <div class="mock-route-head">
                    <MethodBadge method={r.method} />
                    <span class="mock-route-path">{r.path}</span>
                    <span class="mock-route-name">{r.name}</span>
                  </div>
                  <div class="mock-route-examples">
                    {r.examples.map((e) => (
                      <button
                        key={e.id}
                        type="button"
                        class={`example-chip${e.id === r.selected ? ' selected' : ''}`}
                        data-example={e.id}
                        title={e.id === r.selected ? 'Served by default' : 'Serve this example by default'}
                        onClick={() => pick(r.key, e.id)}
                      >
                        <StatusPill status={e.status} /> {e.name}
                      </button>
                    ))}
                  </div>
                </div>
              ))}
              <p class="hint">
                Pick per call without changing the default: add ?__example=404 to the URL, or send the header x-mock-response-code: 500 / x-mock-response-name: Not found (Postman compatible).
                {tip && <code class="mock-tip">{tip}</code>}
              </p>
            </>
          )}
        </section>
        <section class="mock-hits">
          <h3>Requests received</h3>
          {hits.length === 0 ? (
            <p class="hint">Nothing yet.</p>
          ) : (
            <ul class="mock-hit-list">
              {hits.map((h, i) => (
                <li key={`${h.at}-${i}`} class={`mock-hit${h.matched ? '' : ' miss'}`}>
                  <span class="mock-hit-time">{new Date(h.at).toLocaleTimeString()}</span>
                  <MethodBadge method={h.method} />
                  <span class="mock-hit-path">{h.path}</span>
                  <span class={`status-pill tone-${statusTone(h.status)}`}>{h.status}</span>
                  <span class="mock-hit-example">{h.example ?? h.matched ?? 'no route'}</span>
                  {h.note && (
                    <span class="mock-hit-note" title={h.note}>
                      <AlertTriangle size={12} aria-hidden="true" /> {h.note}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </Modal>
  );
}
