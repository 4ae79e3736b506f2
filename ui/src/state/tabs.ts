// The tab operations of the root: pure functions from the tabs and the active id to the
// next ones. Each focuses the tab it creates or finds. Ending the activity of closed tabs
// (streams, sockets) is the caller's: the closing operations return the tabs they removed.
import { newId, newRequest } from '../model/model';
import { IDLE } from '../model/send';
import { activeTabOf, newTab, withSend, type Tab, type TabSource } from '../model/tab';
import type { HttpRequest } from '../model/types';

export interface TabsState {
  tabs: Tab[];
  activeId: string;
}

export interface Closed {
  next: TabsState;
  /** The tabs that were removed, in order. */
  ended: Tab[];
}

export const deepCopy = <T>(value: T): T => structuredClone(value);

/** Not dirty, no source, an empty URL, no response and no WebSocket session. */
export function isBlank(tab: Tab): boolean {
  return !tab.dirty && tab.source === null && tab.request.url === '' && tab.response === null && !tab.ws;
}

function active(s: TabsState): Tab | undefined {
  return activeTabOf(s.tabs, s.activeId);
}

/** In place of the active tab when that one is blank, else at the end. */
function place(s: TabsState, tab: Tab): TabsState {
  const current = active(s);
  if (current && isBlank(current)) return { tabs: s.tabs.map((t) => (t === current ? tab : t)), activeId: tab.id };
  return { tabs: [...s.tabs, tab], activeId: tab.id };
}

/** A stored request: the tab already showing it is focused (even when dirty), else a copy opens. */
export function openStored(s: TabsState, request: HttpRequest, source: TabSource): TabsState {
  const open = s.tabs.find((t) => t.source?.requestId === source.requestId);
  if (open) return { ...s, activeId: open.id };
  return place(s, newTab(newRequest(deepCopy(request)), { ...source }));
}

/** A history entry's request as a new unsaved tab; missing fields of a stored one get defaults. */
export function openHistory(s: TabsState, request: HttpRequest): TabsState {
  return place(s, newTab(newRequest({ ...deepCopy(request), id: newId() })));
}

export function openNew(s: TabsState, request?: HttpRequest): TabsState {
  const tab = newTab(request);
  return { tabs: [...s.tabs, tab], activeId: tab.id };
}

/** A new WebSocket request: method "WS" with an empty text message, not dirty. */
export function openWebSocket(s: TabsState): TabsState {
  return openNew(s, newRequest({ method: 'WS', ws: { message: '', format: 'text', saved: [] } }));
}

/** A dirty copy without source, right after the tab it copies. */
export function duplicate(s: TabsState, id: string): TabsState {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return s;
  const copy = { ...newTab({ ...deepCopy(s.tabs[i].request), id: newId() }), dirty: true };
  return { tabs: [...s.tabs.slice(0, i + 1), copy, ...s.tabs.slice(i + 1)], activeId: copy.id };
}

/** A non-empty name that differs from the request's becomes its name; the tab turns dirty. */
export function rename(s: TabsState, id: string, name: string): TabsState {
  return {
    ...s,
    tabs: s.tabs.map((t) =>
      t.id === id && name !== '' && name !== t.request.name ? { ...t, request: { ...t.request, name }, dirty: true } : t,
    ),
  };
}

function withOneTab(tabs: Tab[], activeId: string): TabsState {
  if (tabs.length > 0) return { tabs, activeId };
  const blank = newTab();
  return { tabs: [blank], activeId: blank.id };
}

/** Removes the tab; the one to its left takes the focus (the new first when it was first). */
export function close(s: TabsState, id: string): Closed {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return { next: s, ended: [] };
  const tabs = s.tabs.filter((t) => t.id !== id);
  const activeId = s.activeId === id ? tabs[Math.max(0, i - 1)]?.id ?? '' : s.activeId;
  return { next: withOneTab(tabs, activeId), ended: [s.tabs[i]] };
}

export function closeOthers(s: TabsState, id: string): Closed {
  const keep = s.tabs.find((t) => t.id === id);
  if (!keep) return { next: s, ended: [] };
  return { next: { tabs: [keep], activeId: keep.id }, ended: s.tabs.filter((t) => t !== keep) };
}

export function closeToTheRight(s: TabsState, id: string): Closed {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return { next: s, ended: [] };
  const tabs = s.tabs.slice(0, i + 1);
  const activeId = tabs.some((t) => t.id === s.activeId) ? s.activeId : id;
  return { next: { tabs, activeId }, ended: s.tabs.slice(i + 1) };
}

/** The stored version replaces the tab's request, when it still exists. */
export function loadDiskVersion(s: TabsState, id: string, stored: HttpRequest | undefined): TabsState {
  if (!stored) return s;
  return {
    ...s,
    tabs: s.tabs.map((t) => (t.id === id ? { ...t, request: deepCopy(stored), dirty: false, diskChanged: false } : t)),
  };
}

/** The banner goes; the next save writes the tab's version over the file. */
export function keepMyEdits(s: TabsState, id: string): TabsState {
  return { ...s, tabs: s.tabs.map((t) => (t.id === id ? { ...t, diskChanged: false } : t)) };
}

/**
 * The request of a pasted curl command (the answer of `import_curl`) gets a new id; it fills
 * the active tab when that one has no source, is clean and has an empty URL, else a new dirty
 * tab.
 */
export function pastedCurl(s: TabsState, imported: HttpRequest): TabsState {
  const request = newRequest({ ...imported, id: newId() });
  const current = active(s);
  if (current && current.source === null && !current.dirty && current.request.url === '') {
    const filled = withSend({ ...current, request, dirty: true }, IDLE);
    return { tabs: s.tabs.map((t) => (t === current ? filled : t)), activeId: current.id };
  }
  const tab = { ...newTab(request), dirty: true };
  return { tabs: [...s.tabs, tab], activeId: tab.id };
}
