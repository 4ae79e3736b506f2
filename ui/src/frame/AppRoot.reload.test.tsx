import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { mount, tick, unmountAll } from '../test/render';
import { defaultWorkspace } from '../model/model';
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
