// The console docked under the work area: every exchange of this run from the request log,
// filtered by text or failures, with what went over the network for the one selected.
import { memo } from 'preact/compat';
import { Terminal, Trash, TriangleExclamationPoint, X } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatSize } from '../../model/model';
import { requestLog, type RequestLogEntry } from '../../state/requestLog';
import { MiniWaterfall, NetworkDetails } from '../network';
import {
  countText, draggedHeight, durationText, entryFailed, entryListed, HEIGHT_DEFAULT, statusCell, storedHeight, storeHeight,
  timeOfDay,
} from './consoleText';
import './console.css';

export const EMPTY_TEXT =
  'Requests you send show up here with the headers that actually went out, redirects, timing, addresses and TLS details.';

export interface ConsoleViewProps {
  entries: readonly RequestLogEntry[];
  onClear(): void;
  onClose(): void;
}

/** The panel over the page's request log. */
export const ConsolePanel = memo(function ConsolePanel({ onClose }: { onClose(): void }) {
  return <ConsoleView entries={requestLog.store.state.value} onClear={requestLog.clear} onClose={onClose} />;
});

function Details({ entry }: { entry: RequestLogEntry | undefined }) {
  if (!entry) return <div class="console-pick muted">Pick a request to see its details.</div>;
  if (entry.timeline && entry.timeline.exchanges.length > 0) return <NetworkDetails log={entry.timeline} showResponseHeaders />;
  return (
    <div class="console-box">
      <div class="console-box-title">{entry.error !== null ? 'Could not send request' : 'No network details'}</div>
      <pre>{entry.error ?? 'This request has no recorded timeline.'}</pre>
    </div>
  );
}

export function ConsoleView({ entries, onClear, onClose }: ConsoleViewProps) {
  const [height, setHeight] = useState(storedHeight);
  const [filter, setFilter] = useState('');
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [follow, setFollow] = useState(true);
  const list = useRef<HTMLDivElement>(null);
  const newest = entries.length ? entries[entries.length - 1].id : null;

  useLayoutEffect(() => {
    if (!follow || newest === null) return;
    setSelectedId(newest);
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [newest]);

  const resize = (px: number) => {
    setHeight(px);
    storeHeight(px);
  };
  const dragEnd = useRef<(() => void) | null>(null);
  useEffect(() => () => dragEnd.current?.(), []);

  const failed = entries.filter(entryFailed).length;
  const listed = entries.filter((e) => entryListed(e, filter, errorsOnly));
  const selected = entries.find((e) => e.id === selectedId);

  return (
    <section class="console" style={{ height: `${height}px` }} aria-label="Console">
      <div
        class="console-resizer"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          const el = e.currentTarget;
          el.setPointerCapture?.(e.pointerId);
          el.classList.add('dragging');
          document.body.classList.add('resizing-row');
          const start = { height, y: e.clientY };
          const move = (ev: PointerEvent) => resize(draggedHeight(start.height, start.y, ev.clientY, window.innerHeight));
          const end = () => {
            el.classList.remove('dragging');
            document.body.classList.remove('resizing-row');
            el.removeEventListener('pointermove', move);
            el.removeEventListener('pointerup', end);
            el.removeEventListener('pointercancel', end);
            dragEnd.current = null;
          };
          el.addEventListener('pointermove', move);
          el.addEventListener('pointerup', end);
          el.addEventListener('pointercancel', end);
          dragEnd.current = end;
        }}
        onDblClick={() => resize(HEIGHT_DEFAULT)}
      />
      <div class="console-bar">
        <Terminal size={14} aria-hidden="true" />
        <span class="console-title">Console</span>
        <span class="console-count">{countText(entries.length)}</span>
        {failed > 0 && (
          <span class="console-failed" title={`${failed} failed`}>
            {failed} <TriangleExclamationPoint size={12} aria-hidden="true" />
          </span>
        )}
        <input
          type="text"
          class="console-filter"
          placeholder="Filter by URL, method or status"
          aria-label="Filter by URL, method or status"
          value={filter}
          onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
        />
        <button
          type="button"
          class={errorsOnly ? 'console-chip on' : 'console-chip'}
          aria-pressed={errorsOnly}
          onClick={() => setErrorsOnly(!errorsOnly)}
        >
          Errors only
        </button>
        <span class="spacer" />
        <button type="button" class="icon-btn tool-btn" title="Clear console" disabled={entries.length === 0} onClick={onClear}>
          <Trash size={14} />
        </button>
        <button type="button" class="icon-btn tool-btn" title="Close console (Ctrl+Alt+C)" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      {entries.length === 0 ? (
        <div class="console-empty muted">{EMPTY_TEXT}</div>
      ) : (
        <div class="console-body">
          <div class="console-list" ref={list}>
            {listed.length === 0 && <div class="console-none muted">No requests match.</div>}
            {listed.map((e) => {
              const status = statusCell(e);
              return (
                <div
                  key={e.id}
                  class={e.id === selectedId ? 'console-row selected' : 'console-row'}
                  role="button"
                  tabIndex={0}
                  aria-selected={e.id === selectedId}
                  title={e.error ?? e.url}
                  onClick={() => {
                    setSelectedId(e.id);
                    setFollow(e.id === newest);
                  }}
                >
                  <span class="console-time">{timeOfDay(e.at)}</span>
                  <span class={`badge method-${e.method}`}>{e.method}</span>
                  <span class="console-url">
                    {e.url}
                    {e.source !== 'send' && <span class="console-tag">{e.source}</span>}
                  </span>
                  <span class={`console-status ${status.tone}`}>{status.text}</span>
                  <span class="console-wf">{e.timeline && e.timeline.exchanges.length > 0 && <MiniWaterfall log={e.timeline} />}</span>
                  <span class="console-ms">{durationText(e.timeMs)}</span>
                  <span class="console-size">{e.sizeBytes === null ? '' : formatSize(e.sizeBytes)}</span>
                </div>
              );
            })}
          </div>
          <div class="console-details">
            <Details entry={selected} />
          </div>
        </div>
      )}
    </section>
  );
}
