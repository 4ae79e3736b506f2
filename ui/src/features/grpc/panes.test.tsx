import { fireEvent } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { GrpcSession } from '../../model/realtime';
import type { GrpcSettings } from '../../model/types';
import { editorIn, setText, textOf } from '../../test/editor';
import { mount, tick, unmountAll } from '../../test/render';
import { SCHEMA, T0, serverStream } from './fixtures';
import { GrpcCallView } from './GrpcCallView';
import { GrpcMessagePane } from './GrpcMessagePane';
import { GrpcSchemaPane } from './GrpcSchemaPane';
import { GrpcStartView } from './GrpcStartView';
import { applyCallEvents, grpcDefaults, type GrpcBlock } from './model';
import { createGrpcSchemaStore, type GrpcSchemaStore } from './schemaStore';
import { AUTO_LOAD_MS } from './useGrpcSchema';

let ipc: IpcDouble | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

const URL = 'grpc://127.0.0.1:5';
const noop = () => {};
const click = (el: Element | null | undefined) => act(() => void fireEvent.click(el!));
const select = (el: HTMLSelectElement, value: string) => {
  el.value = value;
  act(() => void fireEvent.change(el));
};

/** The pane with its settings kept in state, as the request editor keeps them. */
function Message(props: { start: GrpcSettings; store: GrpcSchemaStore; describe?: () => Promise<typeof SCHEMA | null>; session?: GrpcSession | null; url?: string; onSend?(t: string): void; onEnd?(): void; seen?(s: GrpcBlock): void }) {
  const [s, setS] = useState<GrpcSettings>(props.start);
  return (
    <GrpcMessagePane
      settings={s}
      onChange={(next) => (setS(next), props.seen?.(next))}
      url={props.url ?? URL}
      describe={props.describe}
      session={props.session ?? null}
      onSendMessage={props.onSend ?? noop}
      onEnd={props.onEnd ?? noop}
      store={props.store}
    />
  );
}

const session = (events = serverStream(0).slice(0, 1), patch: Partial<GrpcSession> = {}): GrpcSession =>
  applyCallEvents({ id: 'c', state: 'connecting', call: null, halfClosed: false, startedAt: T0, events: [], error: null, ...patch }, events);

const chat = (extra: GrpcSession['events'] = []) =>
  session([{ kind: 'start', url: URL, path: '/demo.Users/Chat', call: 'bidi', traceId: null, atMs: T0 }, ...extra]);

describe('GrpcMessagePane', () => {
  it('loads the schema by itself once the address settles, and lists the methods with their kinds', async () => {
    const store = createGrpcSchemaStore();
    const describe = vi.fn(async () => SCHEMA);
    const ui = mount(<Message start={{}} store={store} describe={describe} />);
    const picker = ui.container.querySelector<HTMLSelectElement>('.grpc-select')!;
    expect(picker.disabled).toBe(true);
    expect(picker.options[0].textContent).toBe('Load the schema to pick a method');
    await tick(AUTO_LOAD_MS);
    expect(describe).toHaveBeenCalledTimes(1);
    expect(picker.disabled).toBe(false);
    expect([...picker.options].map((o) => o.textContent)).toEqual([
      'Pick a method…', 'Users / Get', 'Users / Watch  ·  Server stream', 'Users / Upload  ·  Client stream', 'Users / Chat  ·  Bidirectional', 'Health / Check',
    ]);
    expect([...picker.querySelectorAll('optgroup')].map((g) => g.label)).toEqual(['demo.Users', 'other.Health']);
    expect(ui.container.querySelector('.grpc-source')!.textContent).toBe('Reflection');
    expect(ui.container.querySelector('.grpc-load')!.textContent).toBe('Reload');
  });

  it('never describes a reflection request with a blank address; its button is disabled', async () => {
    const describe = vi.fn(async () => SCHEMA);
    const ui = mount(<Message start={{}} store={createGrpcSchemaStore()} describe={describe} url="  " />);
    await tick(AUTO_LOAD_MS * 2);
    expect(describe).not.toHaveBeenCalled();
    expect(ui.container.querySelector<HTMLButtonElement>('.grpc-load')!.disabled).toBe(true);
  });

  it('two panes on one key share one entry and one call', async () => {
    const store = createGrpcSchemaStore();
    let finish!: (s: typeof SCHEMA) => void;
    const describe = vi.fn(() => new Promise<typeof SCHEMA>((r) => (finish = r)));
    const a = mount(<Message start={{}} store={store} describe={describe} />);
    const b = mount(<Message start={{}} store={store} describe={describe} />);
    await tick(AUTO_LOAD_MS);
    expect(b.container.querySelector<HTMLSelectElement>('.grpc-select')!.options[0].textContent).toBe('Loading schema…');
    await act(async () => finish(SCHEMA));
    expect(describe).toHaveBeenCalledTimes(1);
    for (const ui of [a, b]) expect(ui.container.querySelector<HTMLSelectElement>('.grpc-select')!.disabled).toBe(false);
  });

  it('shows a failure as text and keeps it until Reload', async () => {
    const store = createGrpcSchemaStore();
    const describe = vi.fn(() => Promise.reject('server <b>said</b> no'));
    const ui = mount(<Message start={{}} store={store} describe={describe} />);
    await tick(AUTO_LOAD_MS);
    expect(ui.container.querySelector('.grpc-error')!.textContent).toBe('server <b>said</b> no');
    expect(ui.container.querySelector('.grpc-error b')).toBeNull();
    ui.unmount();
    const again = mount(<Message start={{}} store={store} describe={describe} />);
    await tick(AUTO_LOAD_MS);
    expect(describe).toHaveBeenCalledTimes(1);
    click(again.container.querySelector('.grpc-load'));
    await tick(0);
    expect(describe).toHaveBeenCalledTimes(2);
  });

  it('picking a method fills an untouched template and keeps an edited message', async () => {
    const store = createGrpcSchemaStore();
    await store.load(`reflect|${URL}`, async () => SCHEMA);
    let last: GrpcBlock | undefined;
    const ui = mount(<Message start={{}} store={store} seen={(s) => (last = s)} />);
    const picker = () => ui.container.querySelector<HTMLSelectElement>('.grpc-select')!;
    select(picker(), 'demo.Users/Upload');
    expect(last).toMatchObject({ service: 'demo.Users', method: 'Upload', message: '{\n  "name": ""\n}' });
    expect(ui.container.querySelector('.grpc-kind')!.textContent).toBe('Client stream');
    expect(ui.container.querySelector('.grpc-sig')!.textContent).toBe('Upload(stream demo.User) → demo.Summary');
    select(picker(), 'demo.Users/Get');
    expect(last!.message).toBe('{\n  "id": "0"\n}');
    act(() => setText(editorIn(ui.container), '{"id": "7"}'));
    select(picker(), 'demo.Users/Watch');
    expect(last).toMatchObject({ method: 'Watch', message: '{"id": "7"}' });
  });

  it('keeps a method the schema no longer has as an entry of its own', async () => {
    const store = createGrpcSchemaStore();
    const ui = mount(<Message start={{ service: 'gone.Svc', method: 'Old' }} store={store} />);
    const picker = ui.container.querySelector<HTMLSelectElement>('.grpc-select')!;
    expect([...picker.options].map((o) => o.textContent)).toEqual(['Load the schema to pick a method', 'Svc / Old']);
    expect(picker.value).toBe('gone.Svc/Old');
    expect(ui.container.querySelector('.grpc-message .cm-placeholder')!.textContent).toBe('Pick a method above; its request message appears here as JSON.');
  });

  it('Example, Beautify and Save', async () => {
    const store = createGrpcSchemaStore();
    await store.load(`reflect|${URL}`, async () => SCHEMA);
    let last: GrpcBlock | undefined;
    const ui = mount(<Message start={{ service: 'demo.Users', method: 'Get', message: '{"id":12345678901234567891}' }} store={store} seen={(s) => (last = s)} />);
    const button = (cls: string) => ui.container.querySelector<HTMLButtonElement>(cls)!;
    click(button('.grpc-beautify'));
    expect(last!.message).toBe('{\n  "id": 12345678901234567891\n}');
    click(button('.grpc-save'));
    expect(last!.saved).toEqual([{ id: expect.any(String), name: 'Get 1', body: '{\n  "id": 12345678901234567891\n}', format: 'json' }]);
    click(button('.grpc-example'));
    expect(last!.message).toBe('{\n  "id": "0"\n}');
    expect(ui.container.textContent).toContain('{{variables}} work here');
  });

  it('offers Send and End stream only on an open client stream, disabled once half-closed; Send now stays', async () => {
    const store = createGrpcSchemaStore();
    const sent: string[] = [];
    const ended = vi.fn();
    const start: GrpcSettings = { service: 'demo.Users', method: 'Chat', message: '{"name":"a"}', saved: [{ id: 's1', name: 'Hi', body: '{\n  "name":   "hi"\n}', format: 'json' }] };
    const ui = mount(<Message start={start} store={store} session={chat()} onSend={(t) => sent.push(t)} onEnd={ended} />);
    click(ui.container.querySelector('.grpc-send'));
    click(ui.container.querySelector('.grpc-end'));
    click(ui.container.querySelector('[title="Send now"]'));
    expect(sent).toEqual(['{"name":"a"}', '{\n  "name":   "hi"\n}']);
    expect(ended).toHaveBeenCalledTimes(1);
    expect(ui.container.querySelector('.grpc-saved-row .body')!.textContent).toBe('{ "name": "hi" }');
    expect(ui.container.textContent).not.toContain('{{variables}}');
    ui.unmount();

    const closed = mount(<Message start={start} store={store} session={chat([{ kind: 'halfClose', atMs: T0 + 1 }])} />);
    expect(closed.container.querySelector<HTMLButtonElement>('.grpc-send')!.disabled).toBe(true);
    expect(closed.container.querySelector<HTMLButtonElement>('.grpc-end')!.disabled).toBe(true);
    expect(closed.container.querySelector<HTMLButtonElement>('[title="Send now"]')!.disabled).toBe(false);
    closed.unmount();

    const unary = mount(<Message start={{ ...start, method: 'Get' }} store={store} session={session([{ kind: 'start', url: URL, path: '/demo.Users/Get', call: 'unary', traceId: null, atMs: T0 }])} />);
    expect(unary.container.querySelector('.grpc-send')).toBeNull();
    expect(unary.container.querySelector('[title="Send now"]')).toBeNull();
  });

  it('a saved row loads its body; Delete removes it without loading', () => {
    let last: GrpcBlock | undefined;
    const saved = [{ id: 'a', name: 'A', body: '{"a":1}' }, { id: 'b', name: 'B', body: '{"b":2}' }];
    const ui = mount(<Message start={{ message: 'x', saved }} store={createGrpcSchemaStore()} seen={(s) => (last = s)} />);
    click(ui.container.querySelectorAll('.grpc-saved-row')[1]);
    expect(last!.message).toBe('{"b":2}');
    click(ui.container.querySelectorAll('.grpc-saved-row [title="Delete"]')[0]);
    expect(last!.saved.map((m) => m.id)).toEqual(['b']);
    expect(last!.message).toBe('{"b":2}');
  });

  it('completes the fields of the method’s input type while typing', async () => {
    const store = createGrpcSchemaStore();
    await store.load(`reflect|${URL}`, async () => SCHEMA);
    const ui = mount(<Message start={{ service: 'demo.Users', method: 'Chat', message: '' }} store={store} />);
    const view = editorIn(ui.container);
    const area = view.contentDOM;
    act(() => setText(view, '{'));
    const names = [...document.querySelectorAll('.assist-menu .var-item-name')].map((e) => e.textContent);
    expect(names.slice(0, 3)).toEqual(['name', 'age', 'role']);
    act(() => void fireEvent.keyDown(area, { key: 'Enter' }));
    expect(textOf(view)).toBe('{"name": ""');
  });

  it('accepting an enum field goes straight on to its values', async () => {
    const store = createGrpcSchemaStore();
    await store.load(`reflect|${URL}`, async () => SCHEMA);
    const ui = mount(<Message start={{ service: 'demo.Users', method: 'Chat', message: '' }} store={store} />);
    const view = editorIn(ui.container);
    const area = view.contentDOM;
    act(() => setText(view, '{ro'));
    act(() => void fireEvent.keyDown(area, { key: 'Enter' }));
    await tick(20);
    expect(textOf(view)).toBe('{"role": "ROLE_UNSPECIFIED"');
    expect([...document.querySelectorAll('.assist-menu .var-item-name')].map((e) => e.textContent)).toEqual(['ROLE_UNSPECIFIED', 'ADMIN', 'GUEST']);
    act(() => void fireEvent.keyDown(area, { key: 'ArrowDown' }));
    act(() => void fireEvent.keyDown(area, { key: 'Enter' }));
    expect(textOf(view)).toBe('{"role": "ADMIN"');
  });
});

describe('GrpcSchemaPane', () => {
  function Schema({ start, store, seen }: { start: GrpcSettings; store: GrpcSchemaStore; seen?(s: GrpcBlock): void }) {
    const [s, setS] = useState<GrpcSettings>(start);
    return <GrpcSchemaPane settings={s} onChange={(n) => (setS(n), seen?.(n))} url={URL} store={store} describe={async () => SCHEMA} />;
  }

  it('filters the tree by service and method; a click picks a method, the selected one keeps the message', async () => {
    const store = createGrpcSchemaStore();
    await store.load(`reflect|${URL}`, async () => SCHEMA);
    let last: GrpcBlock | undefined;
    const ui = mount(<Schema start={{ service: 'demo.Users', method: 'Get', message: 'mine' }} store={store} seen={(s) => (last = s)} />);
    const rows = () => [...ui.container.querySelectorAll('.grpc-method')].map((r) => r.querySelector('.grpc-method-name')!.textContent);
    expect(rows()).toEqual(['Get', 'Watch', 'Upload', 'Chat', 'Check']);
    expect(ui.container.querySelector('.grpc-method.active .grpc-method-types')!.textContent).toBe('GetRequest → User');
    const filter = ui.container.querySelector<HTMLInputElement>('.grpc-filter')!;
    filter.value = '  HEALTH.ch ';
    act(() => void fireEvent.input(filter));
    expect(rows()).toEqual(['Check']);
    expect([...ui.container.querySelectorAll('.grpc-service-name')].map((e) => e.textContent)).toEqual(['other.Health']);
    filter.value = '';
    act(() => void fireEvent.input(filter));
    click(ui.container.querySelector('.grpc-method.active'));
    expect(last!.message).toBe('mine');
    click(ui.container.querySelectorAll('.grpc-method')[3]);
    expect(last).toMatchObject({ service: 'demo.Users', method: 'Chat', message: '{\n  "name": ""\n}' });
    expect(ui.container.textContent).toContain('From demo/users.proto, other/health.proto');
  });

  it('switches to .proto files and adds files and folders once each', async () => {
    ipc = installIpcDouble({
      dialog_open: (args) => (args.multiple ? ['/p/a.proto', '/p/b.proto', '/p/a.proto'] : '/inc'),
    });
    let last: GrpcBlock | undefined;
    const ui = mount(<Schema start={{ protoFiles: ['/p/b.proto'] }} store={createGrpcSchemaStore()} seen={(s) => (last = s)} />);
    expect(ui.container.textContent).toContain('gRPC server reflection, v1 or v1alpha');
    click([...ui.container.querySelectorAll('.seg-item')].find((b) => b.textContent === 'Proto files'));
    expect(last!.source).toBe('proto');
    click([...ui.container.querySelectorAll('button')].find((b) => b.textContent === 'Add files…'));
    await tick(0);
    expect(last!.protoFiles).toEqual(['/p/b.proto', '/p/a.proto']);
    expect(ipc.callsOf('dialog_open')[0].args).toMatchObject({ multiple: true, filters: [{ name: 'Protocol Buffers', extensions: ['proto'] }] });
    click([...ui.container.querySelectorAll('button')].find((b) => b.textContent === 'Add folder…'));
    await tick(0);
    click([...ui.container.querySelectorAll('button')].find((b) => b.textContent === 'Add folder…'));
    await tick(0);
    expect(last!.importPaths).toEqual(['/inc']);
    expect([...ui.container.querySelectorAll('.grpc-note')].map((n) => n.textContent)).toContain(
      'Where import "…" paths are looked up. Each file\'s own folder is searched too, and Google\'s well-known types are built in.',
    );
    click(ui.container.querySelector('.grpc-path [title="Remove"]'));
    expect(last!.protoFiles).toEqual(['/p/a.proto']);
    expect(grpcDefaults(last).source).toBe('proto');
  });
});

describe('GrpcStartView', () => {
  it.each([
    [null, 'Invoke'],
    ['unary', 'Invoke'],
    ['serverStreaming', 'Invoke'],
    ['clientStreaming', 'Start stream'],
    ['bidi', 'Start stream'],
  ] as const)('kind %s reads %s', (kind, label) => {
    const onSend = vi.fn();
    const ui = mount(<GrpcStartView kind={kind} onSend={onSend} />);
    click(ui.container.querySelector('.btn-primary'));
    expect(ui.container.querySelector('.btn-primary')!.textContent).toBe(label);
    expect(onSend).toHaveBeenCalledTimes(1);
  });
});

describe('GrpcCallView', () => {
  const ended = () => applyCallEvents(session([]), serverStream(2));

  it('shows each event as a row, the status, the counts and the metadata blocks', () => {
    const ui = mount(<GrpcCallView session={ended()} onCancel={noop} onEnd={noop} />);
    const rows = [...ui.container.querySelectorAll('.grpc-rows > li')].map((r) => r.querySelector('.grpc-row-text, .preview')!.textContent);
    expect(rows).toEqual(['Call /demo.Users/Watch on grpc://127.0.0.1:5', '{"id":"1"}', 'Request stream closed', 'Server answered, 1 metadata', '{"name":"u0"}', '{"name":"u1"}', '0 OK']);
    expect(ui.container.querySelector('.ws-state')!.textContent).toBe('Ended');
    expect(ui.container.querySelector('.grpc-status.ok')!.textContent).toBe('0 OK');
    expect(ui.container.querySelector('.count.sent')!.getAttribute('title')).toBe('2 B sent');
    expect(ui.container.querySelector('.count.received')!.textContent).toBe('↓ 2');
    expect([...ui.container.querySelectorAll('.grpc-pairs summary')].map((s) => s.textContent)).toEqual(['Response metadata (1)', 'Trailers (1)']);
    expect(ui.container.querySelector('.grpc-cancel')).toBeNull();
    expect(ui.container.querySelector<HTMLButtonElement>('[role="tab"]:nth-child(2)')!.disabled).toBe(true);
  });

  it('shows data from the server as text, never as markup', () => {
    const s = applyCallEvents(chat(), [
      { kind: 'message', direction: 'in', data: '{"name":"<img src=x onerror=alert(1)>"}', size: 9, atMs: T0 + 1 },
      { kind: 'end', code: 13, codeName: 'INTERNAL', message: '<b>boom</b>', trailers: [['<i>k</i>', '<i>v</i>']], byClient: false, timeMs: 3, atMs: T0 + 3 },
    ]);
    const ui = mount(<GrpcCallView session={s} onCancel={noop} onEnd={noop} />);
    click(ui.container.querySelector('.grpc-msg-head'));
    expect(ui.container.querySelector('img, i')).toBeNull();
    expect([...ui.container.querySelectorAll('b')].map((b) => b.textContent)).toEqual(['13 INTERNAL', '<i>k</i>']);
    expect(ui.container.querySelector('.grpc-msg-data')!.textContent).toBe('{"name":"<img src=x onerror=alert(1)>"}');
    expect(ui.container.querySelector('.grpc-row.end.bad')!.textContent).toContain('13 INTERNAL · <b>boom</b>');
    expect(ui.container.querySelector('.grpc-pairs li')!.textContent).toBe('<i>k</i> <i>v</i>');
  });

  it('a live bidirectional call offers End stream and Cancel; the search keeps only matching messages', () => {
    const onEnd = vi.fn();
    const onCancel = vi.fn();
    const s = applyCallEvents(chat(), [
      { kind: 'message', direction: 'out', data: '{"name":"Ada"}', size: 5, atMs: T0 + 1 },
      { kind: 'headers', headers: [], atMs: T0 + 2 },
      { kind: 'message', direction: 'in', data: '{"name":"Bob"}', size: 5, atMs: T0 + 3 },
      { kind: 'error', message: 'the call is not accepting messages', atMs: T0 + 4 },
    ]);
    const ui = mount(<GrpcCallView session={s} onCancel={onCancel} onEnd={onEnd} />);
    expect(ui.container.querySelector('.ws-state.open')!.textContent).toBe('Streaming');
    expect(ui.container.querySelector('.grpc-kind')!.textContent).toBe('Bidirectional');
    expect(ui.container.querySelector('.grpc-row.error')!.textContent).toContain('the call is not accepting messages');
    click(ui.container.querySelector('.grpc-end'));
    click(ui.container.querySelector('.grpc-cancel'));
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
    const search = ui.container.querySelector<HTMLInputElement>('.grpc-search')!;
    search.value = ' ADA';
    act(() => void fireEvent.input(search));
    expect([...ui.container.querySelectorAll('.grpc-rows > li')].map((r) => r.getAttribute('data-kind'))).toEqual(['message']);
  });

  it('a long call renders only the rows near the viewport', () => {
    const ui = mount(<GrpcCallView session={applyCallEvents(session([]), serverStream(3000))} onCancel={noop} onEnd={noop} />);
    const rendered = ui.container.querySelectorAll('.grpc-rows > li[data-kind]').length;
    expect(rendered).toBeGreaterThan(0);
    expect(rendered).toBeLessThan(200);
    expect(ui.container.querySelector('[role="tab"]')!.textContent).toBe('Messages (3001)');
  });

  it('says how many messages are no longer shown, and opens the result once there is one', () => {
    const s = applyCallEvents(session([]), serverStream(5), 3);
    const ui = mount(<GrpcCallView session={s} onCancel={noop} onEnd={noop} result={<div class="the-result">body</div>} />);
    expect(ui.container.querySelector('.grpc-dropped')!.textContent).toBe('3 earlier messages are no longer shown.');
    expect(ui.container.querySelector('[role="tab"]')!.textContent).toBe('Messages (6)');
    click(ui.container.querySelectorAll('[role="tab"]')[1]);
    expect(ui.container.querySelector('.the-result')!.textContent).toBe('body');
  });
});
