// The row of the request editor's tabs with their counters. It takes the labels as text, so a
// key in the body (which changes no counter) leaves it alone.
import { memo } from 'preact/compat';
import type { TabId } from './modes';

export interface RequestTabsProps {
  tabs: readonly TabId[];
  /** One label a tab, in the order of `tabs`. */
  labels: readonly string[];
  active: TabId;
  onChoose(id: TabId): void;
  onCookies(): void;
}

function sameProps(a: RequestTabsProps, b: RequestTabsProps): boolean {
  return (
    a.tabs === b.tabs &&
    a.active === b.active &&
    a.onChoose === b.onChoose &&
    a.onCookies === b.onCookies &&
    a.labels.length === b.labels.length &&
    a.labels.every((l, i) => l === b.labels[i])
  );
}

export const RequestTabs = memo(function RequestTabs({ tabs, labels, active, onChoose, onCookies }: RequestTabsProps) {
  return (
    <div class="request-tabs" role="tablist">
      {tabs.map((id, i) => (
        <button key={id} type="button" role="tab" aria-selected={id === active} class={`request-tab${id === active ? ' active' : ''}`} data-tab={id} onClick={() => onChoose(id)}>
          {labels[i]}
        </button>
      ))}
      <span class="request-tabs-gap" />
      <button type="button" class="request-tab cookies" title="View and edit stored cookies" onClick={onCookies}>
        Cookies
      </button>
    </div>
  );
}, sameProps);
