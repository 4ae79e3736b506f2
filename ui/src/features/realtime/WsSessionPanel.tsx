// The response area of a WebSocket tab: the session's state, counters, the timeline with its
// filter, search and activity strip, and the handshake. Messages are shown as text only. The
// timeline draws its newest 1500 rows unless all are asked for; rows are keyed and remembered
// by their position in the whole timeline (dropped events counted), so a batch redraws only
// the rows that are new.
import { memo } from 'preact/compat';
import { useMemo, useRef, useState } from 'preact/hooks';
import type { WsEvent, WsSession } from '../../model/realtime';
import { formatSize } from '../../model/model';
import { JsonText } from './JsonText';
import { closeCodeNames, formatClock, formatElapsed, hexPreview, linePreview, parseEventJson } from './format';
import { useTicker } from './LiveStreamPanel';
import { CopyButton, ListHead, VISIBLE_ROWS, useFollow, useOpenRows, visibleRows } from './parts';
import './realtime.css';
import { HeadersTable } from '../../ui-kit/HeadersTable';

export const STATE_LABELS = { connecting: 'Connecting…', open: 'Connected', closing: 'Closing…', closed: 'Disconnected' } as const;

type Message = Extract<WsEvent, { kind: 'message' }>;

export interface WsSessionPanelProps {
  session: WsSession | null;
  /** Set when the workspace sends through a proxy: the handshake never does. */
  proxyNote?: string | null;
  onConnect(): void;
  onDisconnect(): void;
  onPing(): void;
  onClear(): void;
  onResend(text: string): void;
  onSave(text: string): void;
}

export function WsEventRow({ event, open, live, onToggle, onResend, onSave }: {
  event: WsEvent;
  open: boolean;
  live: boolean;
  onToggle(): void;
  onResend(text: string): void;
  onSave(text: string): void;
}) {
  const clock = <span class="mono at">{formatClock(event.atMs)}</span>;
  switch (event.kind) {
    case 'open':
      return (
        <li class="ws-row open-row" data-kind="open">
          Connected to {event.url} · {event.status} in {event.handshakeMs} ms {clock}
        </li>
      );
    case 'closed':
      return (
        <li class="ws-row closed-row" data-kind="closed">
          {event.byClient ? 'You closed the connection' : 'Connection closed by the server'}
          {event.code !== null && ` · ${event.code}${closeCodeNames[event.code] ? ` ${closeCodeNames[event.code]}` : ''}`}
          {event.reason !== '' && ` · ${event.reason}`} {clock}
        </li>
      );
    case 'error':
      return (
        <li class="ws-row error-row" data-kind="error">
          {event.message} {clock}
        </li>
      );
    case 'ping':
    case 'pong':
      return (
        <li class="ws-row control-row" data-kind={event.kind}>
          {event.direction === 'out' ? '↑' : '↓'} {event.kind} {clock}
        </li>
      );
    case 'message':
      return <MessageRow event={event} open={open} live={live} onToggle={onToggle} onResend={onResend} onSave={onSave} />;
  }
}

function MessageRow({ event, open, live, onToggle, onResend, onSave }: { event: Message; open: boolean; live: boolean; onToggle(): void; onResend(t: string): void; onSave(t: string): void }) {
  // Only the head of a very large message is here: it is shown, never sent, saved or copied as the message.
  const cut = event.truncated === true;
  const parsed = event.binary || cut ? undefined : parseEventJson(event.data);
  const badge = event.binary ? 'BIN' : parsed !== undefined ? 'JSON' : 'TEXT';
  return (
    <li class={`ws-row message-row ${event.direction}${open ? ' open' : ''}`} data-kind="message" data-direction={event.direction} onClick={onToggle}>
      <div class="ws-line">
        <span class="mono at">{formatClock(event.atMs)}</span>
        <span class="dir" title={event.direction === 'out' ? 'Sent' : 'Received'}>
          {event.direction === 'out' ? '↑' : '↓'}
        </span>
        <span class="badge">{badge}</span>
        <span class="mono preview">
          {event.binary ? hexPreview(event.data).slice(0, 600) : parsed !== undefined ? <JsonText text={JSON.stringify(parsed).slice(0, 600)} /> : linePreview(event.data)}
        </span>
        <span class="size">{formatSize(event.size)}</span>
        {cut && <span class="muted cut">{`first ${formatSize(event.data.length)} shown`}</span>}
        {!event.binary && !cut && live && (
          <button type="button" class="btn btn-ghost" title="Send again" onClick={(e) => (e.stopPropagation(), onResend(event.data))}>
            ↻
          </button>
        )}
        {!event.binary && !cut && (
          <button type="button" class="btn btn-ghost" title="Save as a message" onClick={(e) => (e.stopPropagation(), onSave(event.data))}>
            ☆
          </button>
        )}
        {!cut && <CopyButton text={event.data} title="Copy data" />}
      </div>
      {open && (
        <div class="ws-detail" onClick={(e) => e.stopPropagation()}>
          {event.binary ? (
            <pre class="mono">
              {event.size} bytes (base64)
              {'\n'}
              {event.data}
            </pre>
          ) : parsed !== undefined ? (
            <pre class="mono">
              <JsonText text={JSON.stringify(parsed, null, 2)} />
            </pre>
          ) : (
            <pre class="mono">{event.data}</pre>
          )}
        </div>
      )}
    </li>
  );
}

export function WsHandshakeView({ session }: { session: WsSession }) {
  const open = session.open;
  if (!open) return <div class="muted-line">{session.error ? `Handshake failed: ${session.error}` : 'Not connected yet.'}</div>;
  return (
    <div class="ws-handshake">
      <div class="cards">
        <div class="card">
          <div class="label">Status</div>
          {open.status} Switching Protocols
        </div>
        <div class="card">
          <div class="label">Handshake</div>
          {open.handshakeMs} ms
        </div>
        <div class="card">
          <div class="label">Subprotocol</div>
          {open.protocol ?? 'none'}
        </div>
        <div class="card">
          <div class="label">URL</div>
          {open.url}
        </div>
      </div>
      <h4>Response headers</h4>
      <HeadersTable headers={open.headers} compact />
    </div>
  );
}

type Filter = 'all' | 'out' | 'in';

const TimelineRow = memo(function TimelineRow({ event, position, open, live, toggle, onResend, onSave }: {
  event: WsEvent;
  position: number;
  open: boolean;
  live: boolean;
  toggle(position: number): void;
  onResend(text: string): void;
  onSave(text: string): void;
}) {
  return <WsEventRow event={event} open={open} live={live} onToggle={() => toggle(position)} onResend={onResend} onSave={onSave} />;
});

export function WsSessionPanel(p: WsSessionPanelProps & { limit?: number }) {
  const { session, limit = VISIBLE_ROWS } = p;
  const [view, setView] = useState<'messages' | 'handshake'>('messages');
  const [filter, setFilter] = useState<Filter>('all');
  const [search, setSearch] = useState('');
  const [all, setAll] = useState(false);
  const [openRows, toggle] = useOpenRows();
  const live = session?.state === 'open';
  const now = useTicker(250, live);
  const list = useRef<HTMLOListElement | null>(null);
  const events = session?.events ?? [];
  const messages = useMemo(() => events.filter((e): e is Message => e.kind === 'message'), [events]);
  const needle = search.toLowerCase();
  const listed = useMemo(() => {
    const out: number[] = [];
    events.forEach((e, i) => {
      if (filter !== 'all' || needle) {
        if (e.kind !== 'message') return;
        if (filter !== 'all' && e.direction !== filter) return;
        if (needle && !e.data.toLowerCase().includes(needle)) return;
      }
      out.push(i);
    });
    return out;
  }, [events, filter, needle]);
  const dropped = session?.dropped ?? 0;
  const [follow, setFollow] = useFollow(list, listed.length === 0 ? 0 : dropped + listed[listed.length - 1] + 1);

  if (!session)
    return (
      <div class="ws-intro">
        <h3>WebSocket</h3>
        <p>Connect to open a live session. Messages you send and receive appear here as a timeline you can filter, search and replay.</p>
        <ul>
          <li>
            <b>Headers</b>, <b>Auth</b> and cookies go into the handshake.
          </li>
          <li>
            <code>{'{{variables}}'}</code> are filled in when a message is sent.
          </li>
          <li>
            <b>Saved messages</b> stay with the request, ready to send again.
          </li>
        </ul>
        {p.proxyNote && <p class="muted proxy-note">{p.proxyNote}</p>}
        <button type="button" class="btn btn-primary" onClick={p.onConnect}>
          Connect
        </button>
      </div>
    );

  // The counters count the messages dropped from a long timeline too.
  const gone = session.droppedTotals ?? { sent: 0, received: 0, sentBytes: 0, receivedBytes: 0 };
  const sent = messages.filter((m) => m.direction === 'out');
  const received = messages.filter((m) => m.direction === 'in');
  const sentCount = gone.sent + sent.length;
  const receivedCount = gone.received + received.length;
  const sentSize = formatSize(sent.reduce((n, m) => n + m.size, gone.sentBytes));
  const receivedSize = formatSize(received.reduce((n, m) => n + m.size, gone.receivedBytes));
  const start = session.open?.atMs ?? session.startedAt;
  const lastAt = events.length > 0 ? events[events.length - 1].atMs : start;

  return (
    <div class="ws-session" data-state={session.state}>
      <div class="ws-head">
        <span class={`state ${session.state}`}>
          <span class="dot" /> {STATE_LABELS[session.state]}
        </span>
        {session.open && (
          <span class="elapsed" title="Connected for">
            {formatElapsed((live ? now : lastAt) - session.open.atMs)}
          </span>
        )}
        <span class="count sent" title={`${sentSize} sent`}>
          ↑ {sentCount}
        </span>
        <span class="count received" title={`${receivedSize} received`}>
          ↓ {receivedCount}
        </span>
        {session.open?.protocol && <span class="pill">{session.open.protocol}</span>}
        <span class="ws-views" role="tablist">
          <button type="button" role="tab" class={`view-tab${view === 'messages' ? ' active' : ''}`} onClick={() => setView('messages')}>
            Messages ({sentCount + receivedCount})
          </button>
          <button type="button" role="tab" class={`view-tab${view === 'handshake' ? ' active' : ''}`} onClick={() => setView('handshake')}>
            Handshake
          </button>
        </span>
        <button type="button" class="btn btn-ghost ping" title="Send a ping frame" disabled={!live} onClick={p.onPing}>
          Ping
        </button>
        <button type="button" class="btn btn-ghost clear" title="Clear the timeline" onClick={p.onClear}>
          Clear
        </button>
        {session.state === 'open' || session.state === 'connecting' ? (
          <button type="button" class="btn btn-danger disconnect" onClick={p.onDisconnect}>
            Disconnect
          </button>
        ) : (
          <button type="button" class="btn btn-primary reconnect" onClick={p.onConnect}>
            Reconnect
          </button>
        )}
      </div>
      {p.proxyNote && <div class="muted-line proxy-note">{p.proxyNote}</div>}
      {view === 'handshake' ? (
        <WsHandshakeView session={session} />
      ) : (
        <>
          <div class="ws-toolbar">
            {(['all', 'out', 'in'] as Filter[]).map((f) => (
              <button key={f} type="button" class={`btn btn-ghost filter-${f}${filter === f ? ' active' : ''}`} onClick={() => setFilter(f)}>
                {f === 'all' ? 'All' : f === 'out' ? 'Sent' : 'Received'}
              </button>
            ))}
            <input class="search" placeholder="Search messages" value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
            <label class="follow" title="Keep the newest message in view">
              <input type="checkbox" checked={follow} onChange={(e) => setFollow((e.target as HTMLInputElement).checked)} /> Follow
            </label>
          </div>
          <ListHead
            activity="ws-activity"
            times={messages.length > 1 ? messages.map((m) => m.atMs - start) : null}
            span={Math.max(1, lastAt - start)}
            live={live}
            note={`${sentSize} sent · ${receivedSize} received`}
            dropped={dropped}
            listed={listed.length}
            limit={limit}
            all={all}
            onShowAll={() => setAll(true)}
          />
          <ol class="ws-list" ref={list}>
            {session.error && <li class="ws-row error-row">Could not connect: {session.error}</li>}
            {visibleRows(listed, all, limit).map((i) => (
              <TimelineRow key={dropped + i} event={events[i]} position={dropped + i} open={openRows.has(dropped + i)} live={live} toggle={toggle} onResend={p.onResend} onSave={p.onSave} />
            ))}
            {session.state === 'connecting' && <li class="muted-line">Opening {session.url}…</li>}
            {live && messages.length === 0 && <li class="muted-line">Connected. Write a message on the left and press Send.</li>}
          </ol>
        </>
      )}
    </div>
  );
}
