// The tab bar's wiring. It redraws when what a tab shows changes (its label, tooltip, method,
// unsaved mark) or tabs come and go, not on every key in a request's body.
import { memo } from 'preact/compat';
import type { Tab } from '../model/tab';
import { tabLabel } from '../model/tabLabel';
import type { RootActions } from '../state/rootState';
import type { Closed, TabsState } from '../state/tabs';
import * as ops from '../state/tabs';
import { TabBar, tooltip } from './TabBar';

export interface TabBarHostProps {
  tabs: Tab[];
  activeId: string;
  actions: RootActions;
  onNew(): void;
  closing(run: (s: TabsState) => Closed): void;
}

function sameTab(a: Tab, b: Tab): boolean {
  if (a === b) return true;
  return (
    a.id === b.id &&
    a.dirty === b.dirty &&
    a.saving === b.saving &&
    a.request.method === b.request.method &&
    a.request.name === b.request.name &&
    tabLabel(a.request) === tabLabel(b.request) &&
    tooltip(a) === tooltip(b)
  );
}

function sameProps(a: TabBarHostProps, b: TabBarHostProps): boolean {
  return (
    a.activeId === b.activeId &&
    a.actions === b.actions &&
    a.onNew === b.onNew &&
    a.closing === b.closing &&
    a.tabs.length === b.tabs.length &&
    a.tabs.every((t, i) => sameTab(t, b.tabs[i]))
  );
}

export const TabBarHost = memo(function TabBarHost({ tabs, activeId, actions, onNew, closing }: TabBarHostProps) {
  return (
    <TabBar
      tabs={tabs}
      activeId={activeId}
      onSelect={actions.focusTab}
      onNew={onNew}
      onClose={(id) => closing((s) => ops.close(s, id))}
      onCloseOthers={(id) => closing((s) => ops.closeOthers(s, id))}
      onCloseRight={(id) => closing((s) => ops.closeToTheRight(s, id))}
      onDuplicate={(id) => actions.updateTabs((s) => ops.duplicate(s, id))}
      onRename={(id, name) => actions.updateTabs((s) => ops.rename(s, id, name))}
    />
  );
}, sameProps);
