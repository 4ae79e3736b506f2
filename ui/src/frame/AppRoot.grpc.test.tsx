// The gRPC road through the root against the command double, with the call events fed on the
// call's channel as the core sends them.
import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type Handler, type IpcDouble } from '../ipc/testing/ipcDouble';
import { defaultWorkspace } from '../model/model';
import type { CallEvent } from '../model/realtime';
import type { HttpResponse } from '../model/response';
import type { Workspace } from '../model/types';
import { SCHEMA, T0, serverStream } from '../features/grpc/fixtures';
import { AUTO_LOAD_MS } from '../features/grpc/useGrpcSchema';
import { requestLog } from '../state/requestLog';
import { mount, tick, unmountAll } from '../test/render';
import { AppRoot } from './AppRoot';
import { GrpcCallView, GrpcMessagePane, GrpcSchemaPane, GrpcStartView } from '../features/grpc';
import { loadParts } from '../test/lazy';

await loadParts(GrpcMessagePane, GrpcSchemaPane, GrpcCallView, GrpcStartView);

let ipc: IpcDouble | undefined;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  requestLog.clear();
});
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

const answer = (patch: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200, statusText: 'OK', headers: [['grpc-status', '0']], body: '{"name":"Ada"}', bodyIsBase64: false, sizeBytes: 14, timeMs: 3,
  finalUrl: 'grpc://127.0.0.1:5/demo.Users/Get', sentAtMs: T0, ...patch,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

// Every test uses its own port: the page's schema store lives as long as the module.
let port = 7000;

async function start(opts: { protectedEnv?: boolean; handlers?: Record<string, Handler> } = {}) {
  port += 1;
  const url = `grpc://{{host}}:${port}`;
  const workspace: Workspace = {
    ...defaultWorkspace(),
    environments: [{ id: 'p', name: 'prod', variables: [{ key: 'host', value: '127.0.0.1' }], protected: opts.protectedEnv ?? false }],
    activeEnvironmentId: 'p',
  };
  let saved: Workspace | null = null;
  ipc = installIpcDouble({
    load_workspace: () => workspace,
    save_workspace: (args) => ((saved = args.workspace as Workspace), null),
    grpc_describe: () => SCHEMA,
    grpc_cancel: () => null,
    grpc_end: () => null,
    grpc_send: () => null,
    ...opts.handlers,
  });
  const view = mount(<AppRoot />);
  await tick(0);
  const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
  const click = (el: Element | null | undefined) => act(() => void fireEvent.click(el!));
  const field = $('[aria-label="URL"]') as HTMLInputElement;
  field.value = url;
  act(() => void fireEvent.input(field));
  await tick(0);
  const pick = async (method: string) => {
    const picker = $('.grpc-select') as HTMLSelectElement;
    picker.value = `demo.Users/${method}`;
    act(() => void fireEvent.change(picker));
    await tick(0);
  };
  /** Delivers events on the channel of the latest grpc_call and lets the batcher apply them. */
  const feed = async (events: CallEvent[]) => {
    const wire = String(ipc!.callsOf('grpc_call').at(-1)!.args.onEvent);
    for (const e of events) ipc!.send(Number(wire.split(':')[1]), e);
    await tick(60);
  };
  const invoke = () => click($('.url-bar .btn-primary'));
  return { ...view, $, $$, click, pick, feed, invoke, port, saved: () => saved };
}

describe('gRPC in the root', () => {
  it('an automatic schema load under a protected environment waits for the question', async () => {
    const ui = await start({ protectedEnv: true });
    expect(ui.$('.request-editor')!.getAttribute('data-mode')).toBe('grpc');
    await tick(AUTO_LOAD_MS);
    expect(ui.$('[aria-label="Send to a protected environment?"]')!.textContent).toContain(`GRPC grpc://127.0.0.1:${ui.port}`);
    expect(ipc!.callsOf('grpc_describe')).toHaveLength(0);
    ui.click(ui.$('.protected-confirm .btn-primary'));
    await tick(0);
    expect(ipc!.callsOf('grpc_describe')).toHaveLength(1);
    expect(ipc!.callsOf('grpc_describe')[0].args).toMatchObject({ request: { method: 'GRPC', url: `grpc://{{host}}:${ui.port}` }, variables: { host: '127.0.0.1' } });
    expect((ui.$('.grpc-select') as HTMLSelectElement).disabled).toBe(false);
  });

  it('a declined question loads nothing, shows no error and is not asked again by itself', async () => {
    const ui = await start({ protectedEnv: true });
    await tick(AUTO_LOAD_MS);
    ui.click(ui.$$('.protected-confirm .btn').find((b) => b.textContent === 'Cancel'));
    await tick(AUTO_LOAD_MS * 2);
    expect(ui.$('[aria-modal="true"]')).toBeNull();
    expect(ipc!.callsOf('grpc_describe')).toHaveLength(0);
    expect(ui.$('.grpc-error')).toBeNull();
  });

  it('a unary call: the start view, Invoke, the answer in the response viewer, the log and the history', async () => {
    const call = deferred<HttpResponse>();
    const ui = await start({ handlers: { grpc_call: () => call.promise, check_response: () => ({ variables: {}, assertions: [] }) } });
    await tick(AUTO_LOAD_MS);
    await ui.pick('Get');
    expect(ui.$('.grpc-start .btn-primary')!.textContent).toBe('Invoke');
    ui.invoke();
    await tick(0);
    const args = ipc!.callsOf('grpc_call')[0].args;
    expect(args).toMatchObject({ id: expect.any(String), request: { grpc: { service: 'demo.Users', method: 'Get', message: '{\n  "id": "0"\n}' } }, variables: { host: '127.0.0.1' } });
    expect(String(args.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
    expect(ui.$('.url-bar .btn-primary')!.textContent).toBe('Cancel');
    await ui.feed([
      { kind: 'start', url: `grpc://127.0.0.1:${ui.port}`, path: '/demo.Users/Get', call: 'unary', traceId: null, atMs: T0 },
      { kind: 'message', direction: 'in', data: '{"name":"Ada"}', size: 5, atMs: T0 + 1 },
    ]);
    expect(ui.$('.grpc-call')).toBeNull();
    await act(async () => call.resolve(answer()));
    await tick(0);
    // A gRPC result shows its gRPC code and name, not the HTTP status it maps to.
    expect(ui.$('.chip.status')!.textContent).toBe('0 OK');
    expect(requestLog.store.get().at(-1)).toMatchObject({ source: 'send', method: 'GRPC', url: 'grpc://127.0.0.1:5/demo.Users/Get', status: 200, error: null, timeline: null });
    await tick(500);
    expect(ui.saved()!.history[0]).toMatchObject({ status: 200, timeMs: 3, request: { method: 'GRPC' } });
  });

  it('a status of 400 or more fills the log entry’s error with its status text', async () => {
    const ui = await start({ handlers: { grpc_call: () => answer({ status: 404, statusText: 'NOT_FOUND', body: '' }) } });
    ui.invoke();
    await tick(0);
    expect(requestLog.store.get().at(-1)).toMatchObject({ status: 404, error: 'NOT_FOUND' });
  });

  it('a call that fails in the core shows its text, writes no log entry but a history entry', async () => {
    const ui = await start({ handlers: { grpc_call: () => Promise.reject({ message: 'invalid gRPC target: no host', timeline: null }) } });
    ui.invoke();
    await tick(0);
    expect(ui.$('.response')!.textContent).toContain('invalid gRPC target: no host');
    expect(requestLog.store.get()).toHaveLength(0);
    await tick(500);
    expect(ui.saved()!.history[0]).toMatchObject({ status: null, timeMs: null });
  });

  it('a server stream shows the call view at once, its events as they come, and Cancel cancels it', async () => {
    const call = deferred<HttpResponse>();
    const ui = await start({ handlers: { grpc_call: () => call.promise } });
    await tick(AUTO_LOAD_MS);
    await ui.pick('Watch');
    ui.invoke();
    await tick(0);
    expect(ui.$('.grpc-call .ws-state')!.textContent).toBe('Connecting…');
    const events = serverStream(3);
    await ui.feed(events.slice(0, -1));
    expect(ui.$('.grpc-call .ws-state')!.textContent).toBe('Streaming');
    expect(ui.$$('.grpc-msg.in')).toHaveLength(3);
    ui.click(ui.$('.grpc-cancel'));
    const id = ipc!.callsOf('grpc_call')[0].args.id;
    expect(ipc!.callsOf('grpc_cancel').map((c) => c.args)).toEqual([{ id }]);
    await ui.feed([{ kind: 'end', code: 1, codeName: 'CANCELLED', message: 'cancelled', trailers: [], byClient: true, timeMs: 9, atMs: T0 + 9 }]);
    await act(async () => call.resolve(answer({ status: 499, statusText: 'CANCELLED', body: '[]', headers: [['grpc-status', '1']] })));
    await tick(0);
    expect(ui.$('.grpc-row.end')!.textContent).toContain('1 CANCELLED · cancelled · cancelled by you');
    expect(ui.$('.grpc-cancel')).toBeNull();
    ui.click(ui.$$('.grpc-tabs [role="tab"]')[1]);
    expect(ui.$('.grpc-result .chip.status')!.textContent).toBe('1 CANCELLED');
  });

  it('a bidirectional call sends messages with the variables, ends the stream, and shows a failed send as a row', async () => {
    const call = deferred<HttpResponse>();
    const ui = await start({ handlers: { grpc_call: () => call.promise } });
    await tick(AUTO_LOAD_MS);
    await ui.pick('Chat');
    expect(ui.$('.grpc-start .btn-primary')!.textContent).toBe('Start stream');
    ui.click(ui.$('.grpc-start .btn-primary'));
    await tick(0);
    expect(ipc!.callsOf('grpc_call')).toHaveLength(1);
    await ui.feed([{ kind: 'start', url: 'grpc://h', path: '/demo.Users/Chat', call: 'bidi', traceId: null, atMs: T0 }]);
    ui.click(ui.$('.grpc-composer .grpc-send'));
    await tick(0);
    const id = ipc!.callsOf('grpc_call')[0].args.id;
    expect(ipc!.callsOf('grpc_send').map((c) => c.args)).toEqual([{ id, data: '{\n  "name": ""\n}', variables: { host: '127.0.0.1' } }]);
    ipc!.handle('grpc_send', () => Promise.reject('the call has ended'));
    ui.click(ui.$('.grpc-composer .grpc-send'));
    await tick(60);
    expect(ui.$('.grpc-row.error')!.textContent).toContain('the call has ended');
    ui.click(ui.$('.grpc-call .grpc-end'));
    expect(ipc!.callsOf('grpc_end').map((c) => c.args)).toEqual([{ id }]);
  });

  it('closing the tab of a running call cancels it; its answer still writes the log entry', async () => {
    const call = deferred<HttpResponse>();
    const ui = await start({ handlers: { grpc_call: () => call.promise } });
    ui.invoke();
    await tick(0);
    await ui.feed(serverStream(1).slice(0, 2));
    ui.click(ui.$('.tab button[aria-label="Close tab"]'));
    // The edited tab asks first; its edits are dropped.
    ui.click(ui.$$('.close-confirm .modal-footer button').find((x) => x.textContent === "Don't save")!);
    await tick(0);
    const id = ipc!.callsOf('grpc_call')[0].args.id;
    expect(ipc!.callsOf('grpc_cancel').map((c) => c.args)).toEqual([{ id }]);
    await act(async () => call.resolve(answer({ status: 499, statusText: 'CANCELLED' })));
    await tick(0);
    expect(requestLog.store.get().at(-1)).toMatchObject({ status: 499, method: 'GRPC' });
  });
});
