import { afterEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { newTab, type Tab } from '../model/tab';
import type { GrpcSession, WsSession } from '../model/realtime';
import { createRootStore } from '../state/rootState';
import { endActivity } from './endActivity';

let ipc: IpcDouble | undefined;
afterEach(() => ipc?.uninstall());

const call = (id: string, state: GrpcSession['state']): GrpcSession => ({ id, state, call: 'serverStreaming', halfClosed: true, startedAt: 0, events: [], error: null });
const session = (id: string, state: WsSession['state']): WsSession => ({ id, state, url: 'wss://x', startedAt: 0, open: null, events: [], error: null });

describe('closing a tab ends what it runs', () => {
  it.each([
    ['a running send is stopped', { id: 't1' }, 'send-1', [['stream_stop', { id: 'send-1' }]], []],
    ['an open socket is closed with 1001', { id: 't2', ws: session('ws-1', 'open') }, undefined, [['ws_close', { id: 'ws-1', code: 1001, reason: 'Tab closed' }]], ['ws-1']],
    ['a connecting socket is closed and kept for its answer', { id: 't3', ws: session('ws-2', 'connecting') }, undefined, [['ws_close', { id: 'ws-2', code: 1001, reason: 'Tab closed' }]], ['ws-2']],
    ['a closed socket is left alone', { id: 't4', ws: session('ws-3', 'closed') }, undefined, [], []],
    // A stream without a deadline would otherwise run on with nobody able to see or stop it.
    ['a running gRPC call is cancelled', { id: 't5', grpc: call('call-1', 'open') }, undefined, [['grpc_cancel', { id: 'call-1' }]], []],
    ['a gRPC call still being set up is cancelled', { id: 't6', grpc: call('call-2', 'connecting') }, undefined, [['grpc_cancel', { id: 'call-2' }]], []],
    ['an ended gRPC call is left alone', { id: 't7', grpc: call('call-3', 'closed') }, undefined, [], []],
  ])('%s', async (_n, over, sendId, calls, closing) => {
    // Failures are ignored: the tab goes in any case.
    ipc = installIpcDouble({ stream_stop: () => Promise.reject('gone'), ws_close: () => Promise.reject('gone'), grpc_cancel: () => Promise.reject('gone') });
    const store = createRootStore();
    const tab: Tab = { ...newTab(), ...over };
    if (sendId) store.sendIds.set(tab.id, sendId);
    endActivity(store, [tab]);
    await Promise.resolve();
    expect(ipc.calls.map((c) => [c.cmd, c.args])).toEqual(calls);
    expect([...store.closingSessions]).toEqual(closing);
    expect(store.sendIds.has(tab.id)).toBe(false);
  });
});
