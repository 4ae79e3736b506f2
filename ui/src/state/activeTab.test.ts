import { renderHook } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newCollection, newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import type { SaveSettled } from './autosave';
import { saveActiveTab, saveStoredTabs } from './activeTab';
import { createConfirmer } from './confirm';
import { createRequestLog } from './requestLog';
import { createRootStore, useActiveTab, type RootState } from './rootState';
import { createSendFlow } from './send';
import { close as closeTab, openNew, openStored } from './tabs';

const stateOf = (workspace: Workspace, tab: Tab, runtime: Record<string, string>): RootState => ({
  workspace, loadError: null, tabs: [tab], activeTabId: tab.id, panel: null, openPanel: null,
  settingsSection: 'general', runtimeVariables: runtime, consoleOpen: false,
});

describe('useActiveTab', () => {
  it('keeps the scope object while only the request changes, and makes a new one when a value does', () => {
    const workspace: Workspace = {
      ...defaultWorkspace(),
      environments: [{ id: 'e', name: 'dev', variables: [{ key: 'tok', value: '1', enabled: true }] }],
      activeEnvironmentId: 'e',
    };
    const runtime = { id: '7' };
    const tab = newTab(newRequest({ id: 'r', body: { type: 'json', content: '{}' } }));
    const view = renderHook((s: RootState) => useActiveTab(s).context!, { initialProps: stateOf(workspace, tab, runtime) });
    const first = view.result.current;
    view.rerender(stateOf(workspace, { ...tab, request: { ...tab.request, body: { type: 'json', content: '{"a"}' } } }, runtime));
    const typed = view.result.current;
    expect(typed.sources).toBe(first.sources);
    expect(typed.variables).toBe(first.variables);
    const changed = { ...workspace, environments: [{ ...workspace.environments[0], variables: [{ key: 'tok', value: '2', enabled: true }] }] };
    view.rerender(stateOf(changed, tab, runtime));
    expect(view.result.current.variables).toEqual({ tok: '2', id: '7' });
    view.rerender(stateOf(changed, tab, { id: '8' }));
    expect(view.result.current.variables).toEqual({ tok: '2', id: '8' });
  });
});

describe('a stale active tab id', () => {
  it('Ctrl+Enter and Ctrl+S act on the same tab, the first, as the screen shows it', async () => {
    vi.useFakeTimers();
    const ipc = installIpcDouble({
      send_streaming: () => ({ status: 200, statusText: 'OK', headers: [], body: '', bodyIsBase64: false, sizeBytes: 0, timeMs: 1, finalUrl: 'http://h/one' }),
      check_response: () => ({ variables: {}, assertions: [] }),
    });
    try {
      const stored = newRequest({ id: 'r1', name: 'one', url: 'http://h/one' });
      const store = createRootStore();
      store.actions.loaded({ ...defaultWorkspace(), collections: [{ ...newCollection('c'), id: 'c', requests: [stored] }] }, null);
      store.actions.updateTabs((s) => openStored(s, stored, { collectionId: 'c', requestId: 'r1' }));
      store.actions.updateTabs((s) => openNew(s));
      const [first, second] = store.peek().tabs;
      store.actions.updateTab(first.id, { request: { ...first.request, url: 'http://h/one-edited' }, dirty: true });
      store.actions.updateTab(second.id, { request: { ...second.request, url: 'http://h/two' } });
      store.actions.focusTab('a-tab-that-is-gone');

      const flow = createSendFlow({ store, log: createRequestLog(), confirmer: createConfirmer() });
      await flow.send();
      expect(ipc.callsOf('send_streaming')[0].args).toMatchObject({ request: { url: 'http://h/one-edited' } });

      saveActiveTab(store, () => Promise.resolve({ answered: true, answer: null }));
      const saved = store.peek().workspace!.collections[0].requests[0];
      expect(saved.url).toBe('http://h/one-edited');
      await vi.runAllTimersAsync();
      expect(store.peek().tabs.map((t) => t.dirty || t.saving !== undefined)).toEqual([false, false]);
      // Closing acts on that tab too.
      store.actions.updateTabs((s) => closeTab(s, s.activeId).next);
      expect(store.peek().tabs.map((t) => t.request.url)).toEqual(['http://h/two']);
    } finally {
      ipc.uninstall();
      vi.useRealTimers();
    }
  });
});

// A crash between Ctrl+S and the core's answer loses the edit: until the core says it holds the
// edit (its folder or its journal), the tab shows it unsaved.
describe('Ctrl+S shows the tab saved only once the core holds the edit', () => {
  const setUp = () => {
    const stored = newRequest({ id: 'r1', name: 'one', url: 'http://h/one' });
    const store = createRootStore();
    store.actions.loaded({ ...defaultWorkspace(), collections: [{ ...newCollection('c'), id: 'c', requests: [stored] }] }, null);
    store.actions.updateTabs((s) => openStored(s, stored, { collectionId: 'c', requestId: 'r1' }));
    const tab = () => store.peek().tabs[0];
    store.actions.updateTab(tab().id, { request: { ...tab().request, url: 'http://h/one-edited' }, dirty: true });
    let answer: (settled: SaveSettled) => void = () => {};
    const handed: (Workspace | null)[] = [];
    saveActiveTab(store, (w) => {
      handed.push(w);
      return new Promise((resolve) => (answer = resolve));
    });
    return { store, tab, handed, answer: async (settled: SaveSettled) => {
      answer(settled);
      await Promise.resolve();
      await Promise.resolve();
    } };
  };
  const failure = (kept?: boolean) => ({ failed: [{ id: 'c', name: 'c', path: '~/c', error: 'locked', ...(kept === undefined ? {} : { kept }) }] });
  const cases: { name: string; settled: SaveSettled; saved: boolean }[] = [
    { name: 'written', settled: { answered: true, answer: null }, saved: true },
    { name: 'refused by its folder, kept in the journal', settled: { answered: true, answer: failure() }, saved: true },
    { name: 'held in the page alone', settled: { answered: true, answer: failure(false) }, saved: false },
    { name: 'a save that failed as a whole', settled: { answered: false }, saved: false },
    { name: 'the core asks for the whole workspace', settled: { answered: true, answer: { failed: [], needWhole: true } }, saved: false },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.saved ? 'saved' : 'still unsaved'} after the answer`, async () => {
      const ui = setUp();
      expect(ui.handed[0]?.collections[0].requests[0].url).toBe('http://h/one-edited');
      // Saved into its request, and shown unsaved until the core answers.
      expect(ui.tab().dirty).toBe(false);
      expect(ui.tab().saving).toBeDefined();
      await ui.answer(c.settled);
      expect(ui.tab().saving).toBeUndefined();
      expect(ui.tab().dirty).toBe(!c.saved);
    });
  }

  it('a tab typed in while its save ran stays unsaved', async () => {
    const ui = setUp();
    ui.store.actions.updateTab(ui.tab().id, { request: { ...ui.tab().request, url: 'http://h/one-edited/more' }, dirty: true });
    await ui.answer({ answered: true, answer: null });
    expect(ui.tab().dirty).toBe(true);
    expect(ui.tab().saving).toBeUndefined();
  });
});

describe('saving the tabs a run names', () => {
  it('saves each named tab into its request in one workspace, and leaves a tab without a stored request', () => {
    const one = newRequest({ id: 'r1', name: 'one', url: 'http://h/one' });
    const two = newRequest({ id: 'r2', name: 'two', url: 'http://h/two' });
    const store = createRootStore();
    store.actions.loaded({ ...defaultWorkspace(), collections: [{ ...newCollection('c'), id: 'c', requests: [one, two] }] }, null);
    store.actions.updateTabs((s) => openStored(s, one, { collectionId: 'c', requestId: 'r1' }));
    store.actions.updateTabs((s) => openStored(s, two, { collectionId: 'c', requestId: 'r2' }));
    store.actions.updateTabs((s) => openNew(s, newRequest({ url: 'http://h/draft' })));
    const [a, b, draft] = store.peek().tabs;
    for (const t of [a, b, draft]) store.actions.updateTab(t.id, { request: { ...t.request, url: `${t.request.url}-edited` }, dirty: true });
    const handed: (Workspace | null)[] = [];
    saveStoredTabs(store, [a.id, b.id, draft.id], (w) => {
      handed.push(w);
      return new Promise(() => {});
    });
    expect(store.peek().workspace!.collections[0].requests.map((r) => r.url)).toEqual(['http://h/one-edited', 'http://h/two-edited']);
    expect(store.peek().tabs.map((t) => t.dirty)).toEqual([false, false, true]);
    expect(handed.at(-1)?.collections[0].requests.map((r) => r.url)).toEqual(['http://h/one-edited', 'http://h/two-edited']);
    expect(store.peek().openPanel).toBeNull();
  });
});

// Ctrl+S over an unanswered "changed on disk" banner writes over the disk's version only once the
// user says so; without a yes, nothing is saved and the banner stays.
describe('Ctrl+S with the disk banner unanswered asks first', () => {
  it.each([
    ['the user says yes', true, 'http://h/one-edited', false],
    ['the user says no', false, 'http://h/one', true],
  ])('%s', async (_name, yes, stored, banner) => {
    const request = newRequest({ id: 'r1', name: 'one', url: 'http://h/one' });
    const store = createRootStore();
    store.actions.loaded({ ...defaultWorkspace(), collections: [{ ...newCollection('c'), id: 'c', requests: [request] }] }, null);
    store.actions.updateTabs((s) => openStored(s, request, { collectionId: 'c', requestId: 'r1' }));
    const tab = () => store.peek().tabs[0];
    store.actions.updateTab(tab().id, { request: { ...tab().request, url: 'http://h/one-edited' }, dirty: true, diskChanged: true });
    const asked: string[] = [];
    saveActiveTab(store, () => Promise.resolve({ answered: true, answer: null }), (q) => {
      asked.push(q);
      return Promise.resolve(yes);
    });
    expect(store.peek().workspace!.collections[0].requests[0].url).toBe('http://h/one');
    await vi.waitFor(() => expect(asked).toHaveLength(1));
    await Promise.resolve();
    expect(asked[0]).toMatch(/changed on disk while you were editing it/);
    expect(store.peek().workspace!.collections[0].requests[0].url).toBe(stored);
    expect(tab().diskChanged ?? false).toBe(banner);
  });
});
