// The response area of a streaming gRPC call: its state, status and counts, every event as a
// row while it runs and after, and the call's result once it has ended. Data from the server
// is shown as text only.
import type { ComponentChildren } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { AlertCircle, ArrowDown, ArrowUp } from 'lucide-preact';
import type { CallEvent, GrpcSession } from '../../model/realtime';
import { formatSize } from '../../model/model';
import { highlightJson, renderPieces, useRowWindow } from '../../ui-kit/code';
import { formatClock, formatElapsed } from '../realtime';
import { CopyButton } from '../../ui-kit/CopyButton';
import { useFollow, useTicker } from '../../ui-kit/hooks';
import { clientStreams, flat, messageCounts } from './model';
import { KindBadge } from './parts';
import './feature.css';

export interface GrpcCallViewProps {
  session: GrpcSession;
  onCancel(): void;
  onEnd(): void;
  /** The response viewer of the call's result, once there is one. */
  result?: ComponentChildren;
}

type Message = Extract<CallEvent, { kind: 'message' }>;
type End = Extract<CallEvent, { kind: 'end' }>;

/** Up to this many rows render in full. */
export const WHOLE_LIST_ROWS = 500;

const STATE_LABELS = { connecting: 'Connecting…', open: 'Streaming', closed: 'Ended' } as const;

function Pairs({ title, pairs }: { title: string; pairs: [string, string][] }) {
  return (
    <details class="grpc-pairs">
      <summary>{`${title} (${pairs.length})`}</summary>
      <ul>
        {pairs.map(([name, value], i) => (
          <li key={i} class="mono">
            <b>{name}</b> {value}
          </li>
        ))}
      </ul>
    </details>
  );
}

export function GrpcEventRow({ event, startedAt, open, onToggle }: { event: CallEvent; startedAt: number; open: boolean; onToggle(): void }) {
  const clock = <span class="mono at">{formatClock(event.atMs)}</span>;
  const since = <span class="mono since">{`+${formatElapsed(Math.max(0, event.atMs - startedAt))}`}</span>;
  switch (event.kind) {
    case 'start':
      return (
        <li class="grpc-row" data-kind="start">
          {clock}
          <span class="grpc-row-text">{`Call ${event.path} on ${event.url}`}</span>
        </li>
      );
    case 'headers':
      return (
        <li class="grpc-row" data-kind="headers">
          {clock}
          <span class="grpc-row-text">{`Server answered${event.headers.length > 0 ? `, ${event.headers.length} metadata` : ''}`}</span>
          {since}
        </li>
      );
    case 'halfClose':
      return (
        <li class="grpc-row" data-kind="halfClose">
          {clock}
          <span class="grpc-row-text">Request stream closed</span>
          {since}
        </li>
      );
    case 'error':
      return (
        <li class="grpc-row error" data-kind="error">
          {clock}
          <AlertCircle size={12} aria-hidden="true" />
          <span class="grpc-row-text">{event.message}</span>
        </li>
      );
    case 'end':
      return (
        <li class={`grpc-row end ${event.code === 0 ? 'ok' : 'bad'}`} data-kind="end">
          {clock}
          <span class="grpc-row-text">
            <b>{`${event.code} ${event.codeName}`}</b>
            {event.message !== '' && ` · ${event.message}`}
            {event.byClient && ' · cancelled by you'}
          </span>
          {since}
        </li>
      );
    case 'message':
      return <MessageRow event={event} clock={clock} since={since} open={open} onToggle={onToggle} />;
  }
}

function MessageRow({ event, clock, since, open, onToggle }: { event: Message; clock: ComponentChildren; since: ComponentChildren; open: boolean; onToggle(): void }) {
  const out = event.direction === 'out';
  return (
    <li class={`grpc-msg ${event.direction}${open ? ' open' : ''}`} data-kind="message">
      <div class="grpc-msg-head" onClick={onToggle}>
        {clock}
        {out ? <ArrowUp size={12} aria-label="Sent" /> : <ArrowDown size={12} aria-label="Received" />}
        <span class="mono preview">{open ? (out ? 'Sent' : 'Received') : flat(event.data)}</span>
        <span class="size">{formatSize(event.size)}</span>
        {since}
        <CopyButton text={event.data} title="Copy" />
      </div>
      {open && <pre class="mono grpc-msg-data">{renderPieces(highlightJson(event.data, null))}</pre>}
    </li>
  );
}

export function GrpcCallView({ session, onCancel, onEnd, result }: GrpcCallViewProps) {
  const [tab, setTab] = useState<'messages' | 'result'>('messages');
  const [search, setSearch] = useState('');
  // By event, not by index: the oldest messages of a long call leave the list.
  const [expanded, setExpanded] = useState<Set<CallEvent>>(new Set());
  const live = session.state !== 'closed';
  const now = useTicker(250, live);
  const { events } = session;
  const end = useMemo(() => events.find((e): e is End => e.kind === 'end'), [events]);
  const headers = useMemo(() => events.find((e): e is Extract<CallEvent, { kind: 'headers' }> => e.kind === 'headers'), [events]);
  const counts = messageCounts(session);
  const canEnd = session.state === 'open' && !session.halfClosed && clientStreams(session.call);
  const needle = search.trim().toLowerCase();
  const listed = useMemo(() => {
    const out: number[] = [];
    events.forEach((e, i) => {
      if (needle === '' || (e.kind === 'message' && e.data.toLowerCase().includes(needle))) out.push(i);
    });
    return out;
  }, [events, needle]);
  const list = useRef<HTMLDivElement | null>(null);
  useFollow(list, listed.length);
  // A long call renders only the rows near the viewport.
  const rows = useRowWindow(listed.length, list, '.grpc-rows > li[data-kind]', WHOLE_LIST_ROWS);
  const shown = tab === 'result' && result ? 'result' : 'messages';
  const toggle = (e: CallEvent) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (!next.delete(e)) next.add(e);
      return next;
    });

  return (
    <div class="response grpc-call" data-state={session.state}>
      <div class="meta-bar grpc-meta">
        <span class={`ws-state ${live ? 'open' : 'closed'}`}>{STATE_LABELS[session.state]}</span>
        {session.call && <KindBadge kind={session.call} />}
        {end && (
          <span class={`grpc-status ${end.code === 0 ? 'ok' : 'bad'}`} title={end.message !== '' ? end.message : undefined}>
            {`${end.code} ${end.codeName}`}
          </span>
        )}
        <span class="chip time">{formatElapsed(end ? end.timeMs : now - session.startedAt)}</span>
        <span class="chip count sent" title={`${formatSize(counts.sentBytes)} sent`}>{`↑ ${counts.sent}`}</span>
        <span class="chip count received" title={`${formatSize(counts.receivedBytes)} received`}>{`↓ ${counts.received}`}</span>
        <span class="spacer" />
        {canEnd && (
          <button type="button" class="btn btn-ghost btn-sm grpc-end" title="Close the request stream" onClick={onEnd}>
            End stream
          </button>
        )}
        {live && (
          <button type="button" class="btn btn-ghost btn-sm grpc-cancel" title="Cancel the call" onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
      <div class="view-tabs grpc-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={shown === 'messages'} class={shown === 'messages' ? 'active' : ''} onClick={() => setTab('messages')}>
          {`Messages (${counts.sent + counts.received})`}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={shown === 'result'}
          class={shown === 'result' ? 'active' : ''}
          disabled={!result}
          title={result ? undefined : 'Available when the call ends'}
          onClick={() => setTab('result')}
        >
          Result
        </button>
        {shown === 'messages' && (
          <input class="grpc-search" placeholder="Search messages" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        )}
      </div>
      {shown === 'result' ? (
        <div class="grpc-result">{result}</div>
      ) : (
        <div class="body grpc-events" ref={list} onScroll={rows.onScroll}>
          {session.error !== null && <div class="grpc-error">{session.error}</div>}
          {(session.dropped ?? 0) > 0 && needle === '' && (
            <div class="muted grpc-dropped">{`${session.dropped} earlier messages are no longer shown.`}</div>
          )}
          <ol class="grpc-rows">
            {rows.before > 0 && <li class="grpc-spacer" style={{ height: `${rows.before}px` }} aria-hidden="true" />}
            {listed.slice(rows.first, rows.last).map((i) => (
              <GrpcEventRow key={i} event={events[i]} startedAt={session.startedAt} open={expanded.has(events[i])} onToggle={() => toggle(events[i])} />
            ))}
            {rows.after > 0 && <li class="grpc-spacer" style={{ height: `${rows.after}px` }} aria-hidden="true" />}
          </ol>
          {needle === '' && headers && headers.headers.length > 0 && <Pairs title="Response metadata" pairs={headers.headers} />}
          {needle === '' && end && end.trailers.length > 0 && <Pairs title="Trailers" pairs={end.trailers} />}
        </div>
      )}
    </div>
  );
}
