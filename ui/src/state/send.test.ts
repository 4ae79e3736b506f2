import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace, newRequest } from '../model/model';
import type { HttpResponse } from '../model/response';
import type { Workspace } from '../model/types';
import { createConfirmer } from './confirm';
import { createRequestLog } from './requestLog';
import { createRootStore } from './rootState';
import { CANCELLED_TEXT, createSendFlow } from './send';
import { endActivity } from '../frame/endActivity';

let ipc: IpcDouble;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  ipc?.uninstall();
  vi.useRealTimers();
});

const answer = (extra: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200, statusText: 'OK', headers: [], body: '{"token":"t1"}', bodyIsBase64: false, sizeBytes: 14, timeMs: 3, finalUrl: 'http://h/final', ...extra,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function setup(workspace: Partial<Workspace> = {}, request = newRequest({ name: 'r', url: 'http://h/{{path}}' })) {
  const store = createRootStore();
  store.actions.loaded({ ...defaultWorkspace(), ...workspace }, null);
  const tabId = store.peek().activeTabId;
  store.actions.updateTab(tabId, { request });
  const log = createRequestLog();
  const confirmer = createConfirmer();
  const flow = createSendFlow({ store, log, confirmer });
  const tab = () => store.peek().tabs.find((t) => t.id === tabId)!;
  return { store, log, confirmer, flow, tab, tabId };
}

const envs: Partial<Workspace> = {
  environments: [
    { id: 'dev', name: 'dev', variables: [{ key: 'path', value: 'd' }] },
    { id: 'prod', name: 'prod', variables: [{ key: 'path', value: 'p' }], protected: true },
  ],
  activeEnvironmentId: 'dev',
};

describe('send flow', () => {
  it('streams under a fresh id, logs once, writes history, and keeps the response when its checks fail', async () => {
    ipc = installIpcDouble({
      send_streaming: () => answer(),
      check_response: () => Promise.reject('check_response is not built yet'),
    });
    const request = newRequest({ name: 'r', url: 'http://h/x', assertions: [{ source: 'status', op: 'eq', expected: '200' }] });
    const { flow, log, tab, store } = setup({}, request);
    await flow.send();
    const [call] = ipc.callsOf('send_streaming');
    expect(call.args).toMatchObject({ request: { url: 'http://h/x' }, variables: {} });
    expect(typeof call.args.id).toBe('string');
    expect(tab()).toMatchObject({ loading: false, response: answer(), error: null, checks: null, checksError: 'check_response is not built yet' });
    expect(log.store.get()).toHaveLength(1);
    expect(log.store.get()[0]).toMatchObject({ source: 'send', url: 'http://h/final', status: 200, error: null });
    expect(store.peek().workspace!.history).toHaveLength(1);
    expect(store.peek().workspace!.history[0]).toMatchObject({ status: 200, timeMs: 3, request: { url: 'http://h/x' } });
    expect(store.sendIds.size).toBe(0);
  });

  it('skips check_response when the request has no enabled checks, and stores extracted values in the runtime ones', async () => {
    ipc = installIpcDouble({ send_streaming: () => answer(), check_response: () => ({ variables: { token: 't1' }, assertions: [] }) });
    const bare = setup();
    await bare.flow.send();
    expect(ipc.callsOf('check_response')).toHaveLength(0);
    const checked = setup({}, newRequest({ url: 'http://h/', extract: [{ variable: 'token', path: '$.token' }] }));
    await checked.flow.send();
    expect(checked.tab().checks).toEqual({ variables: { token: 't1' }, assertions: [] });
    expect(checked.store.peek().runtimeVariables).toEqual({ token: 't1' });
  });

  it('writes the history entry with the answer, not after its checks, so both are drawn at once', async () => {
    const checks = deferred<{ variables: Record<string, string>; assertions: [] }>();
    ipc = installIpcDouble({ send_streaming: () => answer(), check_response: () => checks.promise });
    const { flow, tab, store } = setup({}, newRequest({ url: 'http://h/', extract: [{ variable: 'token', path: '$.token' }] }));
    const run = flow.send();
    await vi.advanceTimersByTimeAsync(0);
    expect(tab().response).toEqual(answer());
    expect(store.peek().workspace!.history).toHaveLength(1);
    checks.resolve({ variables: {}, assertions: [] });
    await run;
    expect(store.peek().workspace!.history).toHaveLength(1);
  });

  it('a new send in a tab whose send still runs stops the earlier stream first and drops its answer', async () => {
    const first = deferred<HttpResponse>();
    const answers = [first.promise, Promise.resolve(answer({ body: 'second' }))];
    ipc = installIpcDouble({ send_streaming: () => answers.shift(), stream_stop: () => null });
    const { flow, tab, log, store } = setup();
    const one = flow.send();
    await vi.advanceTimersByTimeAsync(0);
    const earlierId = ipc.callsOf('send_streaming')[0].args.id;
    await flow.send();
    expect(ipc.callsOf('stream_stop').map((c) => c.args.id)).toEqual([earlierId]);
    first.resolve(answer({ body: 'first' }));
    await one;
    expect(tab().response?.body).toBe('second');
    expect(log.store.get()).toHaveLength(1);
    expect(store.peek().workspace!.history).toHaveLength(1);
  });

  it('cancel before any streamed message shows "Request cancelled.", leaves no history and logs the late failure', async () => {
    const pending = deferred<HttpResponse>();
    ipc = installIpcDouble({ send_streaming: () => pending.promise, stream_stop: () => null });
    const { flow, tab, log, store } = setup();
    const run = flow.send();
    await vi.advanceTimersByTimeAsync(0);
    expect(tab().loading).toBe(true);
    flow.cancel();
    expect(ipc.callsOf('stream_stop')).toHaveLength(1);
    expect(tab()).toMatchObject({ loading: false, error: CANCELLED_TEXT });
    pending.reject({ message: CANCELLED_TEXT, timeline: null });
    await run;
    expect(tab().error).toBe(CANCELLED_TEXT);
    expect(store.peek().workspace!.history).toHaveLength(0);
    expect(log.store.get().map((e) => e.error)).toEqual([CANCELLED_TEXT]);
  });

  it('once the stream has opened, cancel keeps loading until the answer with what arrived', async () => {
    const pending = deferred<HttpResponse>();
    ipc = installIpcDouble({ send_streaming: () => pending.promise, stream_stop: () => null });
    const { flow, tab } = setup();
    const run = flow.send();
    await vi.advanceTimersByTimeAsync(0);
    const channel = Number(String(ipc.callsOf('send_streaming')[0].args.onEvent).split(':')[1]);
    ipc.send(channel, { kind: 'open', status: 200, statusText: 'OK', headers: [], sentAtMs: 1, traceId: null });
    ipc.send(channel, { kind: 'event', event: 'm', data: 'a', comment: false, atMs: 2 });
    await vi.advanceTimersByTimeAsync(50);
    expect(tab().live).toMatchObject({ status: 200, events: [{ event: 'm', data: 'a' }] });
    flow.cancel();
    expect(tab().loading).toBe(true);
    pending.resolve(answer({ sse: { events: [], stopped: true } }));
    await run;
    expect(tab()).toMatchObject({ loading: false, live: null, response: { sse: { stopped: true } } });
  });

  it.each([
    ['with hops', { message: 'connect failed', timeline: { exchanges: [{ url: 'http://first/hop' }] } }, 'http://first/hop', true],
    ['without hops', { message: 'bad url', timeline: null }, 'http://h/{{path}}', false],
    ['as a bare text', 'plain text', 'http://h/{{path}}', false],
  ])('a failed send %s shows its text, logs and writes history with null status', async (_, error, url, hops) => {
    ipc = installIpcDouble({ send_streaming: () => Promise.reject(error) });
    const { flow, tab, log, store } = setup();
    await flow.send();
    const message = typeof error === 'string' ? error : error.message;
    expect(tab()).toMatchObject({ loading: false, response: null, error: message });
    expect(!!tab().errorTimeline).toBe(hops);
    expect(log.store.get()[0]).toMatchObject({ url, status: null, error: message });
    expect(store.peek().workspace!.history[0]).toMatchObject({ status: null, timeMs: null });
  });

  it('asks before a protected environment; a no sends nothing and records nothing', async () => {
    ipc = installIpcDouble({ send_streaming: () => answer() });
    const { flow, confirmer, log, store } = setup({ ...envs, activeEnvironmentId: 'prod' });
    const run = flow.send();
    expect(confirmer.pending.get()?.text).toBe('GET http://h/p');
    confirmer.pending.get()!.answer(false, false);
    await run;
    expect(ipc.callsOf('send_streaming')).toHaveLength(0);
    expect(log.store.get()).toHaveLength(0);
    expect(store.peek().workspace!.history).toHaveLength(0);
  });

  it('compares with another environment on send_request without runtime values or history, pinning the current response', async () => {
    ipc = installIpcDouble({ send_streaming: () => answer({ body: 'dev' }), send_request: () => answer({ body: 'prod' }) });
    const { flow, tab, log, store, confirmer } = setup(envs);
    store.actions.setRuntimeVariables(() => ({ path: 'runtime', extra: 'r' }));
    await flow.send();
    expect(ipc.callsOf('send_streaming')[0].args.variables).toEqual({ path: 'runtime', extra: 'r' });
    const compare = flow.compareEnv('prod');
    expect(confirmer.pending.get()?.text).toBe('GET http://h/p');
    confirmer.pending.get()!.answer(true, false);
    await compare;
    expect(ipc.callsOf('send_request')[0].args.variables).toEqual({ path: 'p' });
    expect(tab()).toMatchObject({ loading: false, response: { body: 'prod' }, responseLabel: 'prod', pinned: { label: 'dev', response: { body: 'dev' } } });
    expect(log.store.get().map((e) => e.source)).toEqual(['send', 'compare']);
    expect(store.peek().workspace!.history).toHaveLength(1);
  });

  it('pin labels with the environment and the time of day; unpin clears it', async () => {
    ipc = installIpcDouble({ send_streaming: () => answer() });
    const { flow, tab } = setup(envs);
    flow.pin();
    expect(tab().pinned ?? null).toBeNull();
    await flow.send();
    flow.pin();
    expect(tab().pinned?.label).toMatch(/^dev @ \d\d:\d\d:\d\d$/);
    flow.unpin();
    expect(tab().pinned).toBeNull();
  });

  it.each([
    ['a cancel', (f: ReturnType<typeof setup>) => f.flow.cancel(), 1],
    ['a second compare', (f: ReturnType<typeof setup>) => void f.flow.compareEnv('dev'), 2],
    ['a send', (f: ReturnType<typeof setup>) => void f.flow.send(), 1],
    ['closing the tab', (f: ReturnType<typeof setup>) => endActivity(f.store, [f.tab()]), 1],
  ])('stops a compare in the core on %s', async (_name, leave, compares) => {
    ipc = installIpcDouble({ send_streaming: () => answer({ body: 'dev' }), send_request: () => new Promise(() => {}) });
    const f = setup({ ...envs, activeEnvironmentId: 'dev', environments: envs.environments!.map((e) => ({ ...e, protected: false })) });
    await f.flow.send();
    void f.flow.compareEnv('prod');
    await vi.waitFor(() => expect(ipc.callsOf('send_request')).toHaveLength(1));
    const first = ipc.callsOf('send_request')[0];
    expect(first.signal?.aborted).toBe(false);
    leave(f);
    await vi.waitFor(() => expect(ipc.callsOf('send_request')).toHaveLength(compares));
    expect(first.signal?.aborted).toBe(true);
    if (compares > 1) expect(ipc.callsOf('send_request')[1].signal?.aborted).toBe(false);
  });
});

describe('references sent as typed', () => {
  it('the answer says which references had no value and where a secret\'s value is read from', async () => {
    ipc = installIpcDouble({ send_streaming: () => answer() });
    const request = newRequest({ name: 'r', url: 'http://h/x', headers: [{ key: 'X-Key', value: '{{secret:myKey}}', enabled: true }] });
    const { flow, tab, store } = setup({
      collections: [{ id: 'c', name: 'Shop', path: '/home/ann/shop', folders: [], requests: [request] }],
    }, request);
    store.actions.updateTab(tab().id, { source: { collectionId: 'c', requestId: request.id } });
    await flow.send();
    expect(tab().sendNote).toBe(
      '{{secret:myKey}} has no value and went out as typed, braces included. Secrets of “Shop” are read from /home/ann/shop/.env: a line secret:myKey=… there gives it a value.',
    );
  });

  it('a failed send adds it to the advice; a send with every value says nothing', async () => {
    ipc = installIpcDouble({ send_streaming: () => Promise.reject({ message: 'invalid URL', hint: 'Check the address.' }) });
    const { flow, tab } = setup({}, newRequest({ name: 'r', url: '{{base}}/x' }));
    await flow.send();
    expect(tab().errorHint).toBe('Check the address. {{base}} has no value and went out as typed, braces included.');
    ipc.uninstall();
    ipc = installIpcDouble({ send_streaming: () => answer() });
    const ok = setup(envs);
    await ok.flow.send();
    expect(ok.tab().response).not.toBeNull();
    expect(ok.tab().sendNote).toBeNull();
  });
});

describe('errorParts', () => {
  it('keeps the core\'s advice beside the message and the timeline', async () => {
    const { errorParts } = await import('./send');
    expect(errorParts({ message: 'm', timeline: null, hint: 'h' })).toEqual({ message: 'm', timeline: null, hint: 'h' });
    expect(errorParts({ message: 'm', timeline: null })).toEqual({ message: 'm', timeline: null });
    expect(errorParts({ message: 'm', timeline: null, hint: 7 })).toEqual({ message: 'm', timeline: null });
  });
});
