// The root store tells the shell when a change of the tabs lets go of a large answer, so the web
// engine collects it while the page idles; small answers and answers still held elsewhere do not.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import type { HttpResponse } from '../model/response';
import { answered } from '../model/send';
import { droppedLarge, LARGE_BODY, withSend, type Tab } from '../model/tab';
import { createRootStore, type RootStore } from './rootState';
import * as ops from './tabs';

const answer = (size: number): HttpResponse => ({
  status: 200,
  statusText: 'OK',
  headers: [['content-type', 'application/json']],
  body: 'x'.repeat(size),
  bodyIsBase64: false,
  sizeBytes: size,
  timeMs: 1,
  finalUrl: 'http://127.0.0.1/',
});
const LARGE = answer(LARGE_BODY);
const SMALL = answer(10);

let ipc: IpcDouble;
let collect: Mock<() => void>;
let store: RootStore;

beforeEach(() => {
  ipc = installIpcDouble();
  collect = vi.fn<() => void>();
  window.__MOLVEK__!.collectSoon = collect;
  store = createRootStore();
});
afterEach(() => ipc.uninstall());

/** Two tabs: the first blank, the second showing `shown` (and pinning `pinned`); the second active. */
function twoTabs(shown: HttpResponse, pinned?: HttpResponse): Tab {
  store.actions.updateTabs((s) => ops.openNew(s));
  const id = store.peek().activeTabId;
  store.actions.updateSend(id, () => answered(shown));
  if (pinned) store.actions.updateTab(id, { pinned: { label: 'pinned', response: pinned } });
  collect.mockClear();
  return store.peek().tabs.find((t) => t.id === id)!;
}

describe('letting go of large answers', () => {
  const cases: { name: string; shown: HttpResponse; pinned?: HttpResponse; change(tab: Tab): void; collects: boolean }[] = [
    { name: 'closing a tab with a large answer', shown: LARGE, change: (t) => store.actions.updateTabs((s) => ops.close(s, t.id).next), collects: true },
    { name: 'closing a tab with a small answer', shown: SMALL, change: (t) => store.actions.updateTabs((s) => ops.close(s, t.id).next), collects: false },
    { name: 'closing the others, one of them large', shown: LARGE, change: () => store.actions.updateTabs((s) => ops.closeOthers(s, s.tabs[0].id).next), collects: true },
    { name: 'a small answer replacing a large one', shown: LARGE, change: (t) => store.actions.updateSend(t.id, () => answered(SMALL)), collects: true },
    { name: 'a large answer replacing a small one', shown: SMALL, change: (t) => store.actions.updateSend(t.id, () => answered(LARGE)), collects: false },
    { name: 'a new answer while the large one stays pinned', shown: LARGE, pinned: LARGE, change: (t) => store.actions.updateSend(t.id, () => answered(SMALL)), collects: false },
    { name: 'unpinning a large answer no longer shown', shown: SMALL, pinned: LARGE, change: (t) => store.actions.updateTab(t.id, { pinned: null }), collects: true },
    { name: 'renaming the tab of a large answer', shown: LARGE, change: (t) => store.actions.updateTabs((s) => ops.rename(s, t.id, 'other')), collects: false },
    { name: 'closing it with the workspace changed together', shown: LARGE,
      change: (t) => store.actions.updateBoth((b) => ({ workspace: b.workspace, tabs: ops.close(b.tabs, t.id).next })), collects: true },
  ];
  it.each(cases)('$name', ({ shown, pinned, change, collects }) => {
    // updateBoth applies only to a loaded workspace.
    store.actions.loaded({ version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null, options: { proxy: { mode: 'none' }, timeoutMs: 1000 } } as never, null);
    const tab = twoTabs(shown, pinned);
    change(tab);
    expect(collect).toHaveBeenCalledTimes(collects ? 1 : 0);
    // What was let go of is no longer in the store.
    if (collects) expect(store.peek().tabs.some((t) => t.response === LARGE || t.pinned?.response === LARGE)).toBe(false);
  });

  it('is quiet without a shell that can collect', () => {
    delete window.__MOLVEK__!.collectSoon;
    const tab = twoTabs(LARGE);
    expect(() => store.actions.updateTabs((s) => ops.close(s, tab.id).next)).not.toThrow();
  });

  it('compares by identity: an equal copy of a large answer still lets the old one go', () => {
    const tab = withSend({ id: 'a', request: store.peek().tabs[0].request, source: null, dirty: false }, answered(LARGE));
    const copy = withSend(tab, answered({ ...LARGE }));
    expect(droppedLarge([tab], [copy])).toBe(true);
    expect(droppedLarge([tab], [tab])).toBe(false);
    expect(droppedLarge([], [tab])).toBe(false);
  });
});
