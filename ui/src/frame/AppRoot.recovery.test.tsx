// What survives the page's end or a crash: a page loaded again offers what the core held, and an
// undo is stored at once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { mount, tick, unmountAll } from '../test/render';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Workspace } from '../model/types';
import { afterReload, watchReload } from '../state/reload';
import { AppRoot } from './AppRoot';

let ipc: IpcDouble | undefined;
let stop: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  unmountAll();
  stop?.();
  afterReload.set({ reason: null, unsaved: null });
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

const withCollection = (name: string): Workspace => ({ ...defaultWorkspace(), collections: [{ id: 'c1', name, requests: [] }] });
const banner = (container: HTMLElement) => container.querySelector('.reload-banner');

// The core announces what it holds unsaved before it answers the load, as the shell delivers it.
function start(reason: string | null, unsaved: Workspace | null, onDisk: Workspace) {
  ipc = installIpcDouble({
    webview_reload_reason: () => reason,
    load_workspace: () => {
      if (unsaved) ipc!.emit('workspace-unsaved', unsaved);
      return onDisk;
    },
    save_workspace: () => null,
  });
  stop = watchReload();
  return mount(<AppRoot />);
}

describe('the page loaded again after its process ended', () => {
  it('says it was reloaded, shows the saved workspace and restores what the core held', async () => {
    const { container } = start('crashed', withCollection('Held by the core'), withCollection('As last saved'));
    await tick(0);
    expect(container.textContent).toContain('As last saved');
    expect(banner(container)!.textContent).toContain(
      'The window stopped working (it crashed) and was reloaded with the workspace as last saved. Molvek still holds changes that were not saved.',
    );
    const restore = [...banner(container)!.querySelectorAll('button')].find((b) => b.textContent === 'Restore unsaved changes')!;
    restore.click();
    await tick(0);
    expect(banner(container)).toBeNull();
    expect(container.textContent).toContain('Held by the core');
    await tick(1000);
    const saved = ipc!.callsOf('save_workspace').at(-1)!.args.workspace as Workspace;
    expect(saved.collections.map((c) => c.name)).toEqual(['Held by the core']);
  });

  it('after a reload with nothing held only says so, until dismissed', async () => {
    const { container } = start('memory', null, withCollection('As last saved'));
    await tick(0);
    expect(banner(container)!.textContent).toContain('(it ran out of memory) and was reloaded');
    expect(banner(container)!.textContent).not.toContain('Restore');
    [...banner(container)!.querySelectorAll('button')].find((b) => b.textContent === 'Dismiss')!.click();
    await tick(0);
    expect(banner(container)).toBeNull();
  });

  it('an ordinary start shows no banner', async () => {
    const { container } = start(null, null, withCollection('As last saved'));
    await tick(0);
    expect(container.textContent).toContain('As last saved');
    expect(banner(container)).toBeNull();
  });
});

const request = (id: string, name: string) => ({ ...newRequest(), id, name, url: `http://127.0.0.1:9/${id}` });
const stored = (): Workspace => ({
  ...defaultWorkspace(),
  collections: [{ id: 'c1', name: 'Orders', requests: [request('r1', 'List orders'), request('r2', 'Create order')] }],
});
// A request the core already holds as the last answered save had it goes over as {id, unchanged}:
// it is named here by the stored request of that id.
const namesIn = (call: { args: Record<string, unknown> } | undefined) =>
  (call!.args.workspace as Workspace).collections[0].requests.map((r) =>
    'unchanged' in r ? stored().collections[0].requests.find((s) => s.id === r.id)?.name : r.name);

describe('Undo of a deleted request', () => {
  it('is stored at once, without the autosave wait, and after a save in flight has answered', async () => {
    let answer: (() => void) | undefined;
    ipc = installIpcDouble({
      load_workspace: () => stored(),
      save_workspace: () => new Promise<null>((done) => (answer = () => done(null))),
    });
    const { container } = mount(<AppRoot />);
    await tick(0);
    const row = [...container.querySelectorAll('.tree-row')].find((r) => r.textContent?.includes('Create order'))!;
    (row.querySelector('button[aria-label="Delete"]') as HTMLButtonElement).click();
    await tick(1000);
    // The delete is being stored and has not answered yet.
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
    expect(namesIn(ipc.callsOf('save_workspace')[0])).toEqual(['List orders']);
    const undo = [...document.querySelectorAll('.undo-toast button')].find((b) => b.textContent === 'Undo') as HTMLButtonElement;
    undo.click();
    await tick(0);
    // Never beside the save in flight: the two could land out of order.
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
    answer!();
    await tick(0);
    const saves = ipc.callsOf('save_workspace');
    expect(saves).toHaveLength(2);
    expect(namesIn(saves[1])).toEqual(['List orders', 'Create order']);
  });

  it('with no save in flight goes in the same turn as the click', async () => {
    ipc = installIpcDouble({ load_workspace: () => stored(), save_workspace: () => null });
    const { container } = mount(<AppRoot />);
    await tick(0);
    const row = [...container.querySelectorAll('.tree-row')].find((r) => r.textContent?.includes('Create order'))!;
    (row.querySelector('button[aria-label="Delete"]') as HTMLButtonElement).click();
    await tick(1000);
    const before = ipc.callsOf('save_workspace').length;
    ([...document.querySelectorAll('.undo-toast button')].find((b) => b.textContent === 'Undo') as HTMLButtonElement).click();
    await tick(0);
    const saves = ipc.callsOf('save_workspace');
    expect(saves).toHaveLength(before + 1);
    expect(namesIn(saves.at(-1))).toEqual(['List orders', 'Create order']);
  });
});

describe('A change in the sidebar', () => {
  it('is stored in the same turn, not after the autosave wait a crash would cut', async () => {
    ipc = installIpcDouble({ load_workspace: () => stored(), save_workspace: () => null });
    const { container } = mount(<AppRoot />);
    await tick(1000);
    const before = ipc.callsOf('save_workspace').length;
    const row = [...container.querySelectorAll('.tree-row')].find((r) => r.textContent?.includes('Create order'))!;
    (row.querySelector('button[aria-label="Delete"]') as HTMLButtonElement).click();
    await tick(0);
    const saves = ipc.callsOf('save_workspace');
    expect(saves).toHaveLength(before + 1);
    expect(namesIn(saves.at(-1))).toEqual(['List orders']);
  });
});
