import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { collectionMenu } from './treeMenus';
import type { SidebarProps } from './types';

let ipc: IpcDouble | undefined;
afterEach(() => ipc?.uninstall());

describe('collectionMenu', () => {
  it.each([
    [1, 'Delete collection "Shop" and its 1 request?'],
    [3, 'Delete collection "Shop" and its 3 requests?'],
  ])('asks before deleting a collection of %i', async (n, question) => {
    ipc = installIpcDouble({ dialog_message: () => false });
    const c: Collection = { id: 'c', name: 'Shop', folders: [], requests: Array.from({ length: n }, (_, i) => newRequest({ id: `r${i}` })) };
    const latest = { current: {} as SidebarProps };
    const entry = collectionMenu(c, { latest, startNewFolder: () => {}, rename: () => {} }).find((e) => e !== 'separator' && e.label === 'Delete collection');
    (entry as { run(): void }).run();
    await Promise.resolve();
    expect(ipc.callsOf('dialog_message')[0].args).toMatchObject({ message: question, buttons: 'yesNo' });
  });
});
