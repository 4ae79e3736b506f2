// A collection folder changed on disk while the collection held edits not yet written there:
// the reload never drops them without a word; the user keeps one side.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../../model/model';
import type { Collection, Workspace } from '../../model/types';
import { mount, tick } from '../../test/render';
import { useRootSlate } from '../../test/rootSlate';
import { AppRoot } from '../../frame/AppRoot';

let ipc: IpcDouble | undefined;
useRootSlate(() => {
  ipc?.uninstall();
  ipc = undefined;
});

// BASE: the copy the core handed out it with (folderBase).
const onDisk = (url: string, base?: number): Collection => ({
  id: 'col',
  name: 'Shop',
  path: '~/shop',
  folders: [],
  requests: [newRequest({ id: 'r', name: 'Orders', url })],
  ...(base !== undefined ? { folderBase: base } : {}),
});

async function start(changedOnDisk: boolean) {
  const saved: Workspace[] = [];
  const folderSaves: Collection[] = [];
  const reloads: Array<Record<string, unknown>> = [];
  ipc = installIpcDouble({
    load_workspace: () => ({ ...defaultWorkspace(), collections: [onDisk('https://h/orders', 7)] }),
    // The core finds the folder changed by another program: it leaves it and says so.
    save_workspace: (args) => {
      saved.push(args.workspace as Workspace);
      if (changedOnDisk) ipc!.emit('collection-folder-changed', { path: '~/shop' });
      return null;
    },
    collection_folder_load: (args) => (reloads.push(args as Record<string, unknown>), onDisk('https://h/theirs', 9)),
    collection_folder_save: (args) => (folderSaves.push(args.collection as Collection), null),
    // "Keep mine": the core lays the edits over the folder and answers what it now holds.
    collection_keep_mine: (args) => (folderSaves.push(args.collection as Collection), { ...(args.collection as Collection) }),
    collection_folders_watch: () => null,
    collection_git_status: () => null,
  });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  const click = (el: Element | null | undefined) => act(() => void fireEvent.click(el!));
  const button = (text: string) => $$('.folder-conflict button').find((b) => b.textContent === text);
  const editAndSave = async (url: string) => {
    click($('.request-row'));
    await tick(0);
    const field = $('[aria-label="URL"]') as HTMLInputElement;
    field.value = url;
    act(() => void fireEvent.input(field));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true })));
    await tick(500);
  };
  const storedUrl = () => saved.at(-1)?.collections[0].requests[0].url;
  return { $, $$, click, button, editAndSave, saved, folderSaves, storedUrl, reloads };
}

describe('a folder changed on disk while edits are pending', () => {
  it('names at each reload the copy its version derives from, until it takes another', async () => {
    const ui = await start(true);
    await ui.editAndSave('https://h/mine');
    expect(ui.$('.folder-conflict')).not.toBeNull();
    expect(ui.reloads.at(-1)?.base).toBe(7);
    // Read again while the user has not chosen: the page's version is still the start's.
    act(() => ipc!.emit('collection-folder-changed', { path: '~/shop' }));
    await tick(0);
    expect(ui.reloads.length).toBeGreaterThan(1);
    expect(ui.reloads.at(-1)?.base).toBe(7);
    ui.click(ui.button('Take theirs'));
    await tick(500);
    act(() => ipc!.emit('collection-folder-changed', { path: '~/shop' }));
    await tick(0);
    expect(ui.reloads.at(-1)?.base).toBe(9);
  });

  it('asks instead of dropping the edits; "Take theirs" loads the folder', async () => {
    const ui = await start(true);
    await ui.editAndSave('https://h/mine');
    const bar = ui.$('.folder-conflict');
    expect(bar?.textContent).toContain('“Shop” changed on disk (~/shop) while it had changes not saved there.');
    expect(ui.storedUrl()).toBe('https://h/mine');
    ui.click(ui.button('Take theirs'));
    await tick(500);
    expect(ui.$('.folder-conflict')).toBeNull();
    expect(ui.storedUrl()).toBe('https://h/theirs');
    // My version is not dropped: it stays in the tab, unsaved, with the disk banner.
    expect((ui.$('[aria-label="URL"]') as HTMLInputElement).value).toBe('https://h/mine');
    expect(ui.$('.tab.active.dirty')).not.toBeNull();
  });

  it('"Take theirs" keeps my version in a dirty tab also when the save answered before the change was told', async () => {
    // The core left the folder alone and said so in its answer; the event comes only later.
    const ui = await start(false);
    ipc!.handle('save_workspace', (args) => (ui.saved.push(args.workspace as Workspace), { failed: [], changed: ['~/shop'] }));
    await ui.editAndSave('https://h/mine');
    act(() => ipc!.emit('collection-folder-changed', { path: '~/shop' }));
    await tick(500);
    ui.click(ui.button('Take theirs'));
    await tick(500);
    expect(ui.storedUrl()).toBe('https://h/theirs');
    expect((ui.$('[aria-label="URL"]') as HTMLInputElement).value).toBe('https://h/mine');
    expect(ui.$('.tab.active.dirty')).not.toBeNull();
  });

  it('"Keep mine" writes the edits over the folder', async () => {
    const ui = await start(true);
    await ui.editAndSave('https://h/mine');
    ui.click(ui.button('Keep mine'));
    await tick(0);
    expect(ui.folderSaves.map((c) => c.requests[0].url)).toEqual(['https://h/mine']);
    expect(ui.$('.folder-conflict')).toBeNull();
  });

  it('reloads without a question when nothing is pending', async () => {
    const ui = await start(false);
    await tick(500);
    act(() => ipc!.emit('collection-folder-changed', { path: '~/shop' }));
    await tick(500);
    expect(ui.$('.folder-conflict')).toBeNull();
    expect(ui.storedUrl()).toBe('https://h/theirs');
  });
});

describe('edits an earlier run could not write to the folder', () => {
  it('come back with the folder at start, and the page says so', async () => {
    ipc = installIpcDouble({
      load_workspace: () => ({ ...defaultWorkspace(), collections: [{ ...onDisk('https://h/kept'), folderBase: 1, pendingEdits: 1 }] }),
      save_workspace: () => null,
      collection_folders_watch: () => null,
      collection_git_status: () => null,
    });
    const view = mount(<AppRoot />);
    await tick(0);
    expect(view.container.querySelector('.folder-notice')?.textContent).toBe('Kept 1 change to “Shop” that its folder did not hold yet.');
  });
});
