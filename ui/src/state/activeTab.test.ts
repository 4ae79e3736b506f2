import { renderHook } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { defaultWorkspace, newRequest } from '../model/model';
import { newTab, type Tab } from '../model/tab';
import type { Workspace } from '../model/types';
import { useActiveTab, type RootState } from './rootState';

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
