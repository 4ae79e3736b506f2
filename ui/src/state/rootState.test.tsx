import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mount, unmountAll } from '../test/render';
import { defaultWorkspace, newRequest } from '../model/model';
import { useActiveTab, useRootState, type RootActions, type RootState } from './rootState';

let state!: RootState;
let actions!: RootActions;
let context: ReturnType<typeof useActiveTab>['context'];

function Probe() {
  const root = useRootState();
  state = root.state;
  actions = root.actions;
  context = useActiveTab(root.state).context;
  return null;
}

const run = (fn: () => void) => act(fn);
afterEach(() => unmountAll());

describe('root state', () => {
  it('starts with one blank tab that is active, no panel and the general settings section', () => {
    mount(<Probe />);
    expect(state.tabs).toHaveLength(1);
    expect(state.activeTabId).toBe(state.tabs[0].id);
    expect(state.tabs[0]).toMatchObject({ source: null, dirty: false, loading: false, response: null, error: null });
    expect(state).toMatchObject({ workspace: null, loadError: null, panel: null, settingsSection: 'general', consoleOpen: false });
  });

  it('keeps one panel open at a time and toggles the settings panel', () => {
    mount(<Probe />);
    run(() => actions.openPanel('import'));
    run(() => actions.togglePanel('settings'));
    expect(state.panel).toBe('settings');
    run(() => actions.togglePanel('settings'));
    expect(state.panel).toBeNull();
    run(() => actions.setSettingsSection('agents'));
    run(() => actions.openPanel('env'));
    run(() => actions.closePanel());
    expect(state).toMatchObject({ panel: null, settingsSection: 'agents' });
  });

  it('ignores workspace updates before the load and applies later ones to the latest value', () => {
    mount(<Probe />);
    run(() => actions.updateWorkspace((w) => ({ ...w, history: [] })));
    expect(state.workspace).toBeNull();
    run(() => actions.loaded(defaultWorkspace(), null));
    run(() => {
      actions.updateWorkspace((w) => ({ ...w, activeEnvironmentId: 'a' }));
      actions.updateWorkspace((w) => ({ ...w, environments: [{ id: 'a', name: 'A', variables: [] }] }));
    });
    expect(state.workspace).toMatchObject({ activeEnvironmentId: 'a', environments: [{ id: 'a' }] });
  });

  it('patches only a tab that exists', () => {
    mount(<Probe />);
    const id = state.tabs[0].id;
    const before = state.tabs;
    run(() => actions.updateTab('gone', { dirty: true }));
    expect(state.tabs).toBe(before);
    run(() => actions.updateTab(id, { dirty: true }));
    expect(state.tabs[0].dirty).toBe(true);
  });

  it('recomputes the active tab’s derived values only when their inputs change', () => {
    mount(<Probe />);
    expect(context).toBeNull();
    run(() => actions.loaded(defaultWorkspace(), null));
    const id = state.tabs[0].id;
    run(() => actions.updateTab(id, { request: newRequest({ url: '{{h}}/x' }) }));
    expect(context!.endpoint).toBe('{{h}}/x');
    const before = context;
    run(() => actions.toggleConsole());
    expect(state.consoleOpen).toBe(true);
    expect(context).toBe(before);
    run(() => actions.setRuntimeVariables(() => ({ h: 'http://h' })));
    expect(context).not.toBe(before);
    expect(context!.endpoint).toBe('http://h/x');
    expect(context!.sources).toEqual({ h: { value: 'http://h', source: 'runtime' } });
  });
});
