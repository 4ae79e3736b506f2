import { renderHook } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newCollection, newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { saveActiveTab } from './activeTab';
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

      saveActiveTab(store);
      const saved = store.peek().workspace!.collections[0].requests[0];
      expect(saved.url).toBe('http://h/one-edited');
      expect(store.peek().tabs.map((t) => t.dirty)).toEqual([false, false]);
      // Closing acts on that tab too.
      store.actions.updateTabs((s) => closeTab(s, s.activeId).next);
      expect(store.peek().tabs.map((t) => t.request.url)).toEqual(['http://h/two']);
    } finally {
      ipc.uninstall();
      vi.useRealTimers();
    }
  });
});
