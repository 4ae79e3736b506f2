// The events of a streamed send: type chips, a filter, the activity chart and the rows, the
// last 1500 unless all are asked for, of which a long list renders only those near the viewport. Event data is shown as text, never as markup. Rows are
// keyed and remembered by their position in the whole stream (dropped events counted), so a
// batch that drops old events from the front redraws only the rows that are new.
import { memo } from 'preact/compat';
import { useMemo, useRef, useState } from 'preact/hooks';
import { formatSize } from '../../model/model';
import { JsonText } from './JsonText';
import { aiDelta, type SseRecord } from './aiText';
import { eventHue, formatOffset, linePreview, parseEventJson } from './format';
import { CopyButton, ListHead, VISIBLE_ROWS, useFollow, useOpenRows, visibleRows } from './parts';
import { useRowWindow } from '../../ui-kit/code';
import './realtime.css';

export { VISIBLE_ROWS };
const COMMENTS = 'comments';
/** Up to this many rows render whole: a row with its chips and coloured data costs the page more than a line. */
export const WHOLE_LIST_ROWS = 200;

const typeOf = (e: SseRecord) => (e.comment ? COMMENTS : e.event || 'message');
const utf8Length = (text: string) => new TextEncoder().encode(text).length;

export function SseEventRow({ event, open, onToggle }: { event: SseRecord; open: boolean; onToggle(): void }) {
  const at = formatOffset(event.atMs);
  if (event.comment)
    return (
      <li class="sse-row comment" data-kind="comment">
        <span class="mono at">{at}</span> <span class="mono">{event.data === '' ? '(empty comment)' : `: ${event.data}`}</span>
      </li>
    );
  const parsed = parseEventJson(event.data);
  const delta = aiDelta(event, parsed);
  const type = event.event || 'message';
  return (
    <li class={`sse-row${open ? ' open' : ''}`} data-kind="event" onClick={onToggle}>
      <div class="sse-line">
        <span class="mono at">{at}</span>
        <span class={`event-type hue-${eventHue(type)}`}>{type}</span>
        {event.id != null && <span class="mono event-id">#{event.id}</span>}
        {delta && (
          <span class="delta" title="Text this event adds">
            {delta.replace(/\n/g, '⏎')}
          </span>
        )}
        <span class="mono preview">{parsed !== undefined ? <JsonText text={JSON.stringify(parsed).slice(0, 600)} /> : linePreview(event.data)}</span>
        <span class="size">{formatSize(utf8Length(event.data))}</span>
        <CopyButton text={event.data} title="Copy data" />
      </div>
      {open && (
        <div class="sse-detail" onClick={(e) => e.stopPropagation()}>
          <div class="mono">event: {type}</div>
          {event.id != null && <div class="mono">id: {event.id}</div>}
          {event.retry != null && <div class="mono">retry: {event.retry} ms</div>}
          <pre class="mono">{parsed !== undefined ? <JsonText text={JSON.stringify(parsed, null, 2)} /> : event.data}</pre>
        </div>
      )}
    </li>
  );
}

const ListedRow = memo(function ListedRow({ event, position, open, toggle }: { event: SseRecord; position: number; open: boolean; toggle(position: number): void }) {
  return <SseEventRow event={event} open={open} onToggle={() => toggle(position)} />;
});

export function SseEventList({ events, live, dropped = 0, limit = VISIBLE_ROWS }: { events: readonly SseRecord[]; live: boolean; dropped?: number; limit?: number }) {
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [all, setAll] = useState(false);
  const [openRows, toggle] = useOpenRows();
  const chips = useMemo(() => {
    const counts = new Map<string, number>();
    for (const e of events) counts.set(typeOf(e), (counts.get(typeOf(e)) ?? 0) + 1);
    return [...counts];
  }, [events]);
  const needle = filter.trim().toLowerCase();
  const listed = useMemo(() => {
    const out: number[] = [];
    events.forEach((e, i) => {
      if (hidden.has(typeOf(e))) return;
      if (needle && !(e.data.toLowerCase().includes(needle) || typeOf(e).toLowerCase().includes(needle) || (e.id ?? '').includes(filter.trim()))) return;
      out.push(i);
    });
    return out;
  }, [events, hidden, needle]);
  const shown = visibleRows(listed, all, limit);
  const list = useRef<HTMLOListElement | null>(null);
  // A list that follows draws its newest rows first.
  const rows = useRowWindow(shown.length, list, '.sse-list > li.sse-row', WHOLE_LIST_ROWS, true);
  // Followed again once the window has measured its rows: the list's height was a guess before.
  const newest = listed.length === 0 ? 0 : dropped + listed[listed.length - 1] + 1;
  const [follow, setFollow] = useFollow(list, `${newest}:${rows.before + rows.after}`);
  const span = events.length > 0 ? events[events.length - 1].atMs : 0;

  return (
    <div class="sse-events">
      <div class="sse-toolbar">
        {chips.map(([type, count]) => (
          <button
            key={type}
            type="button"
            class={`chip type-chip${hidden.has(type) ? ' off' : ''}${type === COMMENTS ? '' : ` hue-${eventHue(type)}`}`}
            title={`${hidden.has(type) ? 'Show' : 'Hide'} ${type} events`}
            onClick={() =>
              setHidden((h) => {
                const n = new Set(h);
                if (n.has(type)) n.delete(type);
                else n.add(type);
                return n;
              })
            }
          >
            {type} {count}
          </button>
        ))}
        <input class="filter" placeholder="Filter events" value={filter} onInput={(e) => setFilter((e.target as HTMLInputElement).value)} />
        {live && (
          <label class="follow" title="Keep the newest event in view">
            <input type="checkbox" checked={follow} onChange={(e) => setFollow((e.target as HTMLInputElement).checked)} /> Follow
          </label>
        )}
      </div>
      <ListHead
        activity="sse-activity"
        times={events.length > 1 ? events.map((e) => e.atMs) : null}
        span={span}
        live={live}
        note={`${events.length} events over ${formatOffset(span).slice(1)}`}
        dropped={dropped}
        listed={listed.length}
        limit={limit}
        all={all}
        onShowAll={() => setAll(true)}
      />
      {events.length === 0 ? (
        <div class="muted-line">Connected. Waiting for the first event…</div>
      ) : listed.length === 0 ? (
        <div class="muted-line">No events match the filter.</div>
      ) : (
        <ol class="sse-list" ref={list} onScroll={rows.onScroll}>
          {rows.before > 0 && <li class="sse-spacer" style={{ height: `${rows.before}px` }} aria-hidden="true" />}
          {shown.slice(rows.first, rows.last).map((i) => (
            <ListedRow key={dropped + i} event={events[i]} position={dropped + i} open={openRows.has(dropped + i)} toggle={toggle} />
          ))}
          {rows.after > 0 && <li class="sse-spacer" style={{ height: `${rows.after}px` }} aria-hidden="true" />}
        </ol>
      )}
    </div>
  );
}
