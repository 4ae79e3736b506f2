import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { collectionMenu, requestMenu } from './treeMenus';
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

describe('requestMenu', () => {
  const c: Collection = { id: 'c', name: 'Shop', folders: [], requests: [] };
  const labels = (method: string, loadTest: boolean) => {
    const latest = { current: (loadTest ? { onLoadTest: () => {} } : {}) as SidebarProps };
    return requestMenu(c, newRequest({ id: 'r', method }), { latest, startNewFolder: () => {}, rename: () => {} }).map((e) =>
      e === 'separator' ? '—' : e.label,
    );
  };
  it.each<[string, boolean, string[]]>([
    ['GET', true, ['Open', 'Rename', 'Duplicate', 'Load test…', '—', 'Delete']],
    ['GET', false, ['Open', 'Rename', 'Duplicate', '—', 'Delete']],
    ['grpc', true, ['Open', 'Rename', 'Duplicate', '—', 'Delete']],
    ['WS', true, ['Open', 'Rename', 'Duplicate', '—', 'Delete']],
  ])('a %s request (load test given: %s) offers %j', (method, loadTest, want) => expect(labels(method, loadTest)).toEqual(want));

  it('renames in place and deletes at once, without asking', () => {
    ipc = installIpcDouble({ dialog_message: () => true });
    const calls: string[] = [];
    const latest = { current: { onDeleteRequest: (cid: string, rid: string) => calls.push(`delete ${cid}/${rid}`) } as unknown as SidebarProps };
    const entries = requestMenu(c, newRequest({ id: 'r' }), { latest, startNewFolder: () => {}, rename: (id) => calls.push(`rename ${id}`) });
    const run = (label: string) => (entries.find((e) => e !== 'separator' && e.label === label) as { run(): void }).run();
    run('Rename');
    run('Delete');
    expect(calls).toEqual(['rename r', 'delete c/r']);
    expect(ipc.callsOf('dialog_message')).toHaveLength(0);
  });
});
