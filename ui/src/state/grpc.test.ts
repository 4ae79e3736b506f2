import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import { newTab } from '../model/tab';
import { SCHEMA } from '../features/grpc/fixtures';
import { createConfirmer } from './confirm';
import { createGrpcFlow } from './grpc';
import { createRequestLog } from './requestLog';
import { createRootStore } from './rootState';

let ipc: IpcDouble | undefined;
afterEach(() => ipc?.uninstall());

describe('the gRPC flow', () => {
  it('tells describe and call which collection folder the request belongs to', async () => {
    ipc = installIpcDouble({ grpc_describe: () => SCHEMA, grpc_call: () => ({ status: 200, statusText: 'OK', headers: [], body: '', bodyIsBase64: false, sizeBytes: 0, timeMs: 1, finalUrl: 'grpc://h:1/a.B/C', sentAtMs: 0 }) });
    const store = createRootStore();
    const request = newRequest({ id: 'r', method: 'GRPC', url: 'grpc://h:1', grpc: { source: 'proto', protoFiles: ['api/a.proto'] } });
    store.actions.loaded({ ...defaultWorkspace(), collections: [{ id: 'c', name: 'C', requests: [request], path: '/work/apis' }] }, null);
    const tab = { ...newTab(request, { collectionId: 'c', requestId: 'r' }) };
    store.actions.updateTabs(() => ({ tabs: [tab], activeId: tab.id }));
    const flow = createGrpcFlow({ store, log: createRequestLog(), confirmer: createConfirmer(), checks: { runChecks: async () => {} } });
    expect(await flow.describe(tab.id)).toBe(SCHEMA);
    await flow.call();
    expect(ipc.callsOf('grpc_describe')[0].args).toMatchObject({ collectionId: 'c', collectionPath: '/work/apis', request: { grpc: { protoFiles: ['api/a.proto'] } } });
    expect(ipc.callsOf('grpc_call')[0].args).toMatchObject({ collectionId: 'c', collectionPath: '/work/apis' });
    flow.dispose();
  });

  it('leaves the collection out for a request of no collection', async () => {
    ipc = installIpcDouble({ grpc_describe: () => SCHEMA });
    const store = createRootStore();
    store.actions.loaded(defaultWorkspace(), null);
    const tab = newTab(newRequest({ method: 'GRPC', url: 'grpc://h:1' }));
    store.actions.updateTabs(() => ({ tabs: [tab], activeId: tab.id }));
    const flow = createGrpcFlow({ store, log: createRequestLog(), confirmer: createConfirmer(), checks: { runChecks: async () => {} } });
    await flow.describe(tab.id);
    expect(Object.keys(ipc.callsOf('grpc_describe')[0].args).sort()).toEqual(['options', 'request', 'variables']);
  });
});
