import { afterEach, describe, expect, it } from 'vitest';
import { Channel } from '../../ipc';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { McpStatus } from '../../model/services';
import { createMcpStatusStore } from './status';
import { status } from './fixtures';

let ipc: IpcDouble | undefined;
afterEach(() => ipc?.uninstall());

const channelOf = (d: IpcDouble, i = 0) => Number(String(d.callsOf('mcp_subscribe')[i].args.onEvent).split(':')[1]);

describe('the MCP status store', () => {
  it('subscribes once per page and takes every pushed status', async () => {
    ipc = installIpcDouble({ mcp_subscribe: () => null });
    const s = createMcpStatusStore();
    const seen: McpStatus[] = [];
    s.listen((x) => seen.push(x));
    s.start();
    s.start();
    expect(ipc.callsOf('mcp_subscribe')).toHaveLength(1);
    expect(s.store.get()).toBeNull();
    const first = status({ running: false });
    const second = status({ running: true, trusted: ['A'] });
    ipc.send(channelOf(ipc), first);
    ipc.send(channelOf(ipc), second);
    expect(s.store.get()).toEqual(second);
    expect(seen).toEqual([first, second]);
  });

  it('a failed subscription is tried again by the next reader', async () => {
    let fail = true;
    ipc = installIpcDouble({ mcp_subscribe: () => { if (fail) throw 'settings unreadable'; return null; } });
    const s = createMcpStatusStore();
    s.start();
    await new Promise((r) => setTimeout(r, 0));
    fail = false;
    s.start();
    s.start();
    expect(ipc.callsOf('mcp_subscribe')).toHaveLength(2);
    ipc.send(channelOf(ipc, 1), status());
    expect(s.store.get()?.url).toBe('http://127.0.0.1:7791/mcp');
  });

  it('outside the desktop shell nothing is subscribed', () => {
    const calls: Channel<McpStatus>[] = [];
    const s = createMcpStatusStore((c) => { calls.push(c); return Promise.resolve(null); });
    s.start();
    expect(calls).toHaveLength(0);
    expect(s.store.get()).toBeNull();
  });
});
