import { afterEach, describe, expect, it } from 'vitest';
import { Channel, errorText, invoke, isAbort, listen } from '.';
import { installIpcDouble, type IpcDouble } from './testing/ipcDouble';

let ipc: IpcDouble | undefined;
afterEach(() => {
  ipc?.uninstall();
  ipc = undefined;
});

describe('invoke', () => {
  it('passes the command name and arguments and resolves with the answer', async () => {
    ipc = installIpcDouble({ echo: (args) => ({ got: args }) });
    await expect(invoke('echo', { timeoutMs: 5 })).resolves.toEqual({ got: { timeoutMs: 5 } });
    expect(ipc.calls).toEqual([{ cmd: 'echo', args: { timeoutMs: 5 } }]);
  });

  it('rejects with the error value as given', async () => {
    ipc = installIpcDouble({
      text: () => Promise.reject('Folder is gone'),
      object: () => Promise.reject({ message: 'timed out', timeline: null }),
    });
    await expect(invoke('text')).rejects.toBe('Folder is gone');
    await expect(invoke('object')).rejects.toEqual({ message: 'timed out', timeline: null });
  });

  it('fails with a clear text outside the desktop shell', async () => {
    await expect(invoke('load_workspace')).rejects.toBe(
      "Molvek's desktop shell is not available here: command `load_workspace` cannot run",
    );
  });

  it('rejects with an AbortError when aborted before or during the call', async () => {
    let answer!: (v: unknown) => void;
    ipc = installIpcDouble({ slow: () => new Promise((r) => (answer = r)) });
    const early = new AbortController();
    early.abort();
    const before = invoke('slow', {}, { signal: early.signal }).catch((e) => e);
    expect(isAbort(await before)).toBe(true);
    expect(ipc.callsOf('slow')).toHaveLength(0);

    const job = new AbortController();
    const during = invoke('slow', {}, { signal: job.signal }).catch((e) => e);
    job.abort();
    answer('late');
    expect(isAbort(await during)).toBe(true);
  });

  it('hands the signal to the bridge, which tells the core when it aborts', async () => {
    let seen: AbortSignal | undefined;
    ipc = installIpcDouble({ slow: (_args, signal) => ((seen = signal), new Promise(() => {})) });
    const job = new AbortController();
    const call = invoke('slow', { n: 1 }, { signal: job.signal }).catch((e) => e);
    expect(ipc.callsOf('slow')[0].signal).toBe(job.signal);
    job.abort();
    expect(isAbort(await call)).toBe(true);
    expect(seen?.aborted).toBe(true);
    // A call without a signal passes none.
    void invoke('slow', {});
    expect(ipc.callsOf('slow')[1].signal).toBeUndefined();
  });
});

describe('Channel', () => {
  it('serialises as the channel string and receives messages in order', async () => {
    ipc = installIpcDouble({ stream: () => null });
    const got: number[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    await invoke('stream', { onEvent: ch });
    expect(ipc.calls[0].args).toEqual({ onEvent: `__CHANNEL__:${ch.id}` });
    for (const n of [1, 2, 3]) ipc.send(ch.id, n);
    expect(got).toEqual([1, 2, 3]);
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened', () => {
    ipc = installIpcDouble();
    const got: unknown[] = [];
    const stop = listen('mcp-change', (p) => got.push(p));
    ipc.emit('mcp-change', { list: 'history' });
    stop();
    ipc.emit('mcp-change', { list: 'collections' });
    expect(got).toEqual([{ list: 'history' }]);
    expect(ipc.listenerCount('mcp-change')).toBe(0);
  });

  it('subscribes nothing outside the shell', () => {
    const stop = listen('mcp-change', () => {});
    expect(typeof stop).toBe('function');
    stop();
  });
});

describe('errorText', () => {
  it.each([
    ['a text', 'bad url', 'bad url'],
    ['an object with a message', { message: 'refused', timeline: null }, 'refused'],
    ['an Error', new Error('boom'), 'boom'],
    ['anything else', 42, '42'],
  ])('reads %s', (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe('Channel.close', () => {
  it('drops messages sent after it', () => {
    ipc = installIpcDouble();
    const got: string[] = [];
    const ch = new Channel<string>((m) => got.push(m));
    ipc.send(ch.id, 'a');
    ch.close();
    ipc.send(ch.id, 'b');
    expect(got).toEqual(['a']);
  });
});

describe('api.grpcCall', () => {
  it('hands the call’s messages to the handler until it answers, then closes its channel', async () => {
    const { api } = await import('./api');
    let finish!: (v: unknown) => void;
    ipc = installIpcDouble({ grpc_call: () => new Promise((r) => (finish = r)) });
    const got: unknown[] = [];
    const done = api.grpcCall('c1', {} as never, { a: '1' }, {}, (m) => got.push(m));
    await Promise.resolve();
    const id = Number(String(ipc.callsOf('grpc_call')[0].args.onEvent).split(':')[1]);
    ipc.send(id, { kind: 'halfClose', atMs: 1 });
    finish({ status: 200 });
    await done;
    ipc.send(id, { kind: 'end', atMs: 2 });
    expect(got).toEqual([{ kind: 'halfClose', atMs: 1 }]);
    expect(ipc.callsOf('grpc_call')[0].args).toMatchObject({ id: 'c1', variables: { a: '1' }, options: {} });
  });
});
