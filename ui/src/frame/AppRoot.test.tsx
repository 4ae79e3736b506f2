import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { mount, tick, unmountAll } from '../test/render';
import { defaultWorkspace } from '../model/model';
import type { Workspace } from '../model/types';
import type { LoadResult } from '../state/load';
import { AppRoot } from './AppRoot';

let ipc: IpcDouble | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

function stored(extra: Partial<Workspace> = {}): Workspace {
  return { ...defaultWorkspace(), ...extra };
}

const collection = (id: string, name: string) => ({ id, name, requests: [] });

describe('AppRoot start-up', () => {
  it('shows only "Loading…" until the workspace is loaded', async () => {
    ipc = installIpcDouble({ load_workspace: () => new Promise(() => {}) });
    const { container } = mount(<AppRoot />);
    expect(container.innerHTML).toBe('<div class="loading">Loading…</div>');
  });

  it('stores the default workspace 400 ms after finding none', async () => {
    ipc = installIpcDouble({ load_workspace: () => null, save_workspace: () => null });
    const { container } = mount(<AppRoot />);
    await tick(0);
    expect(container.querySelector('.app')).not.toBeNull();
    await tick(399);
    expect(ipc.callsOf('save_workspace')).toHaveLength(0);
    await tick(1);
    expect(ipc.callsOf('save_workspace')).toEqual([{ cmd: 'save_workspace', args: { workspace: { ...defaultWorkspace(), agentSeen: 0 } } }]);
  });

  it('migrates a legacy mock block of a stored request into its example', async () => {
    const request = { id: 'r', name: 'r', method: 'GET', url: '/', params: [], headers: [], body: { type: 'none' }, auth: { type: 'none' },
      mock: { status: 201, headers: [{ key: 'a', value: 'b' }], body: 'hi', delayMs: 5 } };
    const kept = { ...request, id: 'k', examples: [{ id: 'e', name: 'E', status: 200 }] };
    ipc = installIpcDouble({
      load_workspace: () => stored({ collections: [{ id: 'c', name: 'c', requests: [request, kept] } as never] }),
      save_workspace: () => null,
    });
    mount(<AppRoot />);
    await tick(400);
    const saved = ipc.callsOf('save_workspace')[0].args.workspace as Workspace;
    const [migrated, untouched] = saved.collections[0].requests;
    expect(migrated).not.toHaveProperty('mock');
    expect(migrated.examples).toEqual([{ id: 'mock', name: 'Mock', status: 201, headers: [{ key: 'a', value: 'b' }], body: 'hi', delayMs: 5 }]);
    expect(migrated.mockExample).toBe('mock');
    expect(untouched).not.toHaveProperty('mock');
    expect(untouched.examples).toEqual([{ id: 'e', name: 'E', status: 200 }]);
    expect(untouched).not.toHaveProperty('mockExample');
  });

  it('marks the frame with the active environment colour', async () => {
    ipc = installIpcDouble({
      load_workspace: () => stored({ environments: [{ id: 'e', name: 'Prod', variables: [], color: 'red' }], activeEnvironmentId: 'e' }),
      save_workspace: () => null,
    });
    const { container } = mount(<AppRoot />);
    await tick(0);
    const app = container.querySelector('.app') as HTMLElement;
    expect(app.className).toBe('app env-colored');
    expect(app.style.getPropertyValue('--env')).toBe('var(--env-red)');
  });

  it('draws the workspace asked for before it mounted, and a second mount reads the store afresh', async () => {
    ipc = installIpcDouble({ load_workspace: () => stored({ collections: [collection('c2', 'From the store')] }), save_workspace: () => null });
    let early: Promise<LoadResult> | undefined = Promise.resolve({ workspace: stored({ collections: [collection('c1', 'Asked early')] }), error: null });
    const takeInitialLoad = () => {
      const taken = early;
      early = undefined;
      return taken;
    };
    const first = mount(<AppRoot takeInitialLoad={takeInitialLoad} />);
    await tick(0);
    expect(ipc.callsOf('load_workspace')).toHaveLength(0);
    expect(first.container.textContent).toContain('Asked early');
    unmountAll();
    const second = mount(<AppRoot takeInitialLoad={takeInitialLoad} />);
    await tick(0);
    expect(ipc.callsOf('load_workspace')).toHaveLength(1);
    expect(second.container.textContent).toContain('From the store');
    expect(second.container.textContent).not.toContain('Asked early');
  });
});

describe('AppRoot after a failed load', () => {
  const banner = (text: string) => `Could not read saved workspace (${text}). Changes will not be saved until this is fixed.`;

  it('shows the banner over the default workspace and never stores, even after changes', async () => {
    ipc = installIpcDouble({ load_workspace: () => Promise.reject('workspace.json: expected value at line 1 column 1'), save_workspace: () => null });
    const { container } = mount(<AppRoot />);
    await tick(0);
    expect(container.querySelector('.banner')!.textContent).toBe(banner('workspace.json: expected value at line 1 column 1'));
    ipc.emit('mcp-change', { list: 'collections', item: collection('n', 'New') });
    await tick(2000);
    expect(ipc.callsOf('save_workspace')).toHaveLength(0);
  });

  it('outside the desktop shell shows why and stores nothing', async () => {
    const { container } = mount(<AppRoot />);
    await tick(1000);
    expect(container.querySelector('.banner')!.textContent).toBe(
      banner("Molvek's desktop shell is not available here: command `load_workspace` cannot run"),
    );
  });
});

describe('AppRoot autosave of agent changes', () => {
  it('stores ten changes 100 ms apart once, 400 ms after the last, with every change in it', async () => {
    ipc = installIpcDouble({ load_workspace: () => stored(), save_workspace: () => null });
    mount(<AppRoot />);
    await tick(400);
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
    for (let i = 0; i < 10; i++) {
      ipc.emit('mcp-change', { list: 'collections', item: collection(`c${i}`, `C${i}`) });
      await tick(100);
    }
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
    await tick(299);
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
    await tick(1);
    const saves = ipc.callsOf('save_workspace');
    expect(saves).toHaveLength(2);
    expect((saves[1].args.workspace as Workspace).collections.map((c) => c.id)).toEqual(
      ['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9'],
    );
  });

  it('writes a failed save to the console and stores again on the next change', async () => {
    let fail = true;
    ipc = installIpcDouble({ load_workspace: () => stored(), save_workspace: () => (fail ? Promise.reject('disk full') : null) });
    mount(<AppRoot />);
    await tick(400);
    expect(console.error).toHaveBeenCalledWith('save failed', 'disk full');
    fail = false;
    ipc.emit('mcp-change', { list: 'history', item: { id: 'h', at: 1, request: {}, status: 200, timeMs: 3 } });
    await tick(400);
    expect(ipc.callsOf('save_workspace')).toHaveLength(2);
  });

  it('ignores agent changes that arrive before the load has finished', async () => {
    let answer!: (w: Workspace) => void;
    ipc = installIpcDouble({ load_workspace: () => new Promise((r) => (answer = r)), save_workspace: () => null });
    mount(<AppRoot />);
    await tick(0);
    ipc.emit('mcp-change', { list: 'collections', item: collection('early', 'Early') });
    answer(stored());
    await tick(400);
    expect((ipc.callsOf('save_workspace')[0].args.workspace as Workspace).collections).toEqual([]);
  });

  it('unsubscribes from agent changes on unmount', async () => {
    ipc = installIpcDouble({ load_workspace: () => stored(), save_workspace: () => null });
    const { unmount } = mount(<AppRoot />);
    await tick(0);
    expect(ipc.listenerCount('mcp-change')).toBe(1);
    unmount();
    expect(ipc.listenerCount('mcp-change')).toBe(0);
  });
});
