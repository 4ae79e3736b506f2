import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { loadWorkspace } from './load';
import { defaultWorkspace } from '../model/model';

let ipc: IpcDouble | undefined;
afterEach(() => {
  ipc?.uninstall();
  ipc = undefined;
});

describe('loadWorkspace', () => {
  it.each([
    ['nothing stored', null, defaultWorkspace()],
    ['a workspace missing its lists', { version: 1, collections: [{ id: 'c', name: 'C' }] },
      { ...defaultWorkspace(), collections: [{ id: 'c', name: 'C', requests: [] }] }],
    ['lists of the wrong type', { collections: 'x', history: {}, environments: null, options: 3 }, defaultWorkspace()],
    ['a complete workspace', { ...defaultWorkspace(), activeEnvironmentId: 'e', options: { timeoutMs: 5 } },
      { ...defaultWorkspace(), activeEnvironmentId: 'e', options: { timeoutMs: 5 } }],
  ])('reads %s', async (_name, stored, expected) => {
    ipc = installIpcDouble({ load_workspace: () => stored });
    await expect(loadWorkspace()).resolves.toEqual({ workspace: expected, error: null });
  });

  it('gives the default workspace and the error text on failure', async () => {
    ipc = installIpcDouble({ load_workspace: () => Promise.reject('workspace.json: missing field `collections`') });
    await expect(loadWorkspace()).resolves.toEqual({ workspace: defaultWorkspace(), error: 'workspace.json: missing field `collections`' });
  });

  it('rejects when its job is aborted, so an unmounted root sets nothing', async () => {
    ipc = installIpcDouble({ load_workspace: () => null });
    const job = new AbortController();
    const load = loadWorkspace(job.signal);
    job.abort();
    await expect(load).rejects.toMatchObject({ name: 'AbortError' });
  });
});
