// The History tab: sent requests newest first, under day headings.
import { historyStatusText } from '../../model/model';
import { joinUrl } from '../../model/url';
import { MethodBadge } from '../../ui-kit';
import { shortUrl, withDayHeadings } from './historyDays';
import type { SidebarProps } from './types';

export function HistoryList(p: Pick<SidebarProps, 'history' | 'onOpen' | 'onClearHistory'> & { now?: number }) {
  const n = p.history.length;
  const items = withDayHeadings(p.history, p.now ?? Date.now());
  return (
    <div class="history-list">
      <div class="sidebar-bar">
        <span class="muted">{n} requests</span>
        <span class="spacer" />
        {n > 0 && (
          <button type="button" class="link" onClick={p.onClearHistory}>
            Clear
          </button>
        )}
      </div>
      {n === 0 ? (
        <div class="sidebar-empty">
          <b>No history yet</b>
          <p>Every request you send is kept here with its status and time, newest first.</p>
        </div>
      ) : (
        <div class="sidebar-list">
          {items.map((item, i) => {
            if ('heading' in item)
              return (
                <div key={`h${i}`} class="day-heading">
                  {item.heading}
                </div>
              );
            const full = joinUrl(item.request.url, item.request.params ?? []);
            const time = new Date(item.at).toLocaleTimeString();
            const ok = item.status !== null && item.status !== undefined && item.status < 400;
            return (
              <div key={item.id} class="tree-row history-row" onClick={() => p.onOpen(item.request, null)}>
                <MethodBadge method={item.request.method} />
                <span class="row-name" title={full}>
                  {shortUrl(full)}
                </span>
                <span
                  class={ok ? 'status ok' : 'status fail'}
                  title={item.timeMs !== null && item.timeMs !== undefined ? `${item.timeMs} ms · ${time}` : time}
                >
                  {historyStatusText(item.request.method, item.status)}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
