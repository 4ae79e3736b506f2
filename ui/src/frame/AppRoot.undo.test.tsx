import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { mount, tick, unmountAll } from '../test/render';
import { defaultWorkspace, newRequest } from '../model/model';
import type { Workspace } from '../model/types';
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

const request = (id: string, name: string) => ({ ...newRequest(), id, name, url: `http://127.0.0.1:9/${id}` });
const stored = (): Workspace => ({
  ...defaultWorkspace(),
  collections: [{ id: 'c1', name: 'Orders', requests: [request('r1', 'List orders'), request('r2', 'Create order')] }],
});
const namesIn = (call: { args: Record<string, unknown> } | undefined) =>
  (call!.args.workspace as Workspace).collections[0].requests.map((r) => r.name);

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
