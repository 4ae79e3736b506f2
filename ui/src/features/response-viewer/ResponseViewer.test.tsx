import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { HttpResponse } from '../../model/response';
import { mount, tick, unmountAll } from '../../test/render';
import { ResponseViewer, WAIT_SHOWN_AFTER_MS, type ResponseViewerProps } from './ResponseViewer';
import { REDIRECTED } from '../network/testLogs';

let ipc: IpcDouble | undefined;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmountAll();
  ipc?.uninstall();
  ipc = undefined;
  vi.useRealTimers();
});

const response = (extra: Partial<HttpResponse> = {}): HttpResponse => ({
  status: 200, statusText: 'OK', headers: [['content-type', 'application/json']], body: '{"a":1}', bodyIsBase64: false,
  sizeBytes: 7, timeMs: 12, finalUrl: 'http://h/', ...extra,
});

const tabsOf = (c: HTMLElement) => [...c.querySelectorAll('.view-tabs button')].map((b) => b.textContent);
const TableStub = () => <div class="table-stub" />;

describe('response viewer', () => {
  it.each<[string, Partial<ResponseViewerProps>, string]>([
    ['a live record shows the live panel', { live: { status: 200, statusText: 'OK', headers: [], sentAtMs: 1, events: [] } }, 'Connected. Waiting for the first event…'],
    ['loading', { loading: true }, 'Sending request…'],
    ['a failure without hops', { error: 'boom <b>x</b>' }, 'Could not send requestboom <b>x</b>'],
    ['the user\'s own cancel, without the failure\'s heading', { error: 'Request cancelled.' }, 'Request cancelled.'],
    ['a failure with hops', { error: 'reset', errorTimeline: { exchanges: [{ method: 'GET', url: 'http://a/', statusText: '', error: 'reset' } as never] } }, 'Failed'],
    ['nothing yet', {}, 'Send a request to see the response here.'],
  ])('%s', (_, props, text) => {
    const { container } = mount(<ResponseViewer {...props} />);
    expect(container.textContent).toContain(text);
    if (props.error === 'Request cancelled.') expect(container.textContent).not.toContain('Could not send request');
    expect([...container.querySelectorAll('b')].some((b) => b.textContent === 'x')).toBe(false);
  });

  it('counts the seconds of a slow send while it waits', () => {
    vi.useFakeTimers();
    try {
      const { container } = mount(<ResponseViewer loading />);
      const waiting = () => container.querySelector('.response-waiting')!.textContent;
      expect(waiting()).toBe('Sending request…');
      act(() => void vi.advanceTimersByTime(3000));
      expect(waiting()).toBe('Sending request… 3 s');
    } finally {
      vi.useRealTimers();
    }
  });

  it('says a failure once: the failed hop\'s box holds the same words, a different message stands above it', () => {
    const raw = 'SSL connect error: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:9';
    const hop = { method: 'GET', url: 'https://127.0.0.1:9/', statusText: '', error: raw } as never;
    const same = mount(<ResponseViewer error={raw} errorTimeline={{ exchanges: [hop] }} />);
    expect(same.container.textContent!.split('SSL_ERROR_SYSCALL').length - 1).toBe(1);
    same.unmount();
    const other = mount(<ResponseViewer error="Request cancelled after 3 hops" errorTimeline={{ exchanges: [hop] }} />);
    expect(other.container.querySelector('.failure-message')?.textContent).toBe('Request cancelled after 3 hops');
    expect(other.container.querySelector('.net-error pre')?.textContent).toBe(raw);
  });

  it('an untrusted certificate is said in the program\'s words, with the settings beside them', () => {
    const hint = 'The server\'s certificate is not signed by a trusted CA. Add your company or dev CA under Custom CA certificates, or add this host to “Skip verification for”.';
    const onOpenSettings = vi.fn();
    const { container } = mount(<ResponseViewer error="SSL peer certificate or SSH remote key was not OK: SSL certificate problem: self-signed certificate" errorHint={hint} onOpenSettings={onOpenSettings} />);
    expect(container.querySelector('.failure-advice')!.textContent).toContain(hint);
    expect(container.textContent).toContain('self-signed certificate');
    act(() => (container.querySelector('.failure-advice button') as HTMLButtonElement).click());
    expect(onOpenSettings).toHaveBeenCalledWith('certificates');
  });

  it('a send over a shown answer keeps its pane in view for a moment, then under the wait, and the next answer changes only the rows that differ', () => {
    const body = (run: string) => JSON.stringify({ run, items: [1, 2, 3] }, null, 2);
    const first = response({ body: body('r1') });
    const { container } = mount(<ResponseViewer response={first} />);
    const rowOf = (line: number) => container.querySelector(`.fold-row[data-line="${line}"]`);
    const unchanged = rowOf(3)!;
    expect(unchanged.textContent).toContain('1');
    const meta = container.querySelector('.meta-bar')!;

    const sending = () => container.querySelector('.response-viewer')!.classList.contains('sending');
    act(() => render(<ResponseViewer response={first} loading />, container));
    // A fast answer never hides the pane: the last one stays in view, unchanged.
    expect(container.querySelector('.response-waiting')).toBeNull();
    expect(sending()).toBe(false);
    act(() => void vi.advanceTimersByTime(WAIT_SHOWN_AFTER_MS - 1));
    expect(sending()).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(container.querySelector('.response-waiting')!.textContent).toBe('Sending request…');
    expect(sending()).toBe(true);
    expect(rowOf(3)).toBe(unchanged);

    act(() => render(<ResponseViewer response={response({ body: body('r2') })} />, container));
    expect(container.querySelector('.response-waiting')).toBeNull();
    expect(sending()).toBe(false);
    expect(rowOf(1)!.textContent).toContain('"r2"');
    expect(rowOf(3)).toBe(unchanged);
    expect(container.querySelector('.meta-bar')).toBe(meta);
  });

  it('shows server text as text: an HTML body, its headers and status text never become elements', () => {
    const html = '<!doctype html><html><body><script>window.__ran = 1</script><img src=x onerror="window.__ran=2"></body></html>';
    const r = response({ headers: [['content-type', 'text/html'], ['x-evil', '<img src=y>']], body: html, statusText: '<i>OK</i>' });
    const { container } = mount(<ResponseViewer response={r} />);
    expect(container.querySelector('script, img, i')).toBeNull();
    expect(container.querySelector('.chip.status')!.textContent).toBe('200 <i>OK</i>');
    expect(container.querySelector('.fold-view')!.textContent).toContain('<script>');
    act(() => (container.querySelector('[data-view="headers"]') as HTMLElement).click());
    expect(container.querySelector('.response-headers')!.textContent).toContain('<img src=y>');
    expect(container.querySelector('img')).toBeNull();
  });

  it('a text/plain body holding a JSON object is JSON and offers the table; a scalar does not', () => {
    const { container } = mount(<ResponseViewer response={response({ headers: [['Content-Type', 'text/plain']] })} TableView={TableStub} />);
    expect(tabsOf(container)).toEqual(['Pretty', 'Table', 'Raw', 'Headers (1)']);
    act(() => (container.querySelector('[data-view="table"]') as HTMLElement).click());
    expect(container.querySelector('.table-stub')).not.toBeNull();
    unmountAll();
    const scalar = mount(<ResponseViewer response={response({ body: '42' })} TableView={TableStub} />);
    expect(tabsOf(scalar.container)).toEqual(['Pretty', 'Raw', 'Headers (1)']);
  });

  it.each<[string, string, string[] | null]>([
    ['image/png', 'img', null],
    ['application/octet-stream', '.muted-line', ['Binary response (7 B, application/octet-stream).']],
    ['', '.muted-line', ['Binary response (7 B, unknown type).']],
  ])('a base64 body of type %j', (type, selector, texts) => {
    const headers: [string, string][] = type ? [['content-type', type]] : [];
    const { container } = mount(<ResponseViewer response={response({ headers, body: 'iVBORw0=', bodyIsBase64: true })} />);
    const el = container.querySelector(selector)!;
    expect(el).not.toBeNull();
    if (texts) expect(el.textContent).toBe(texts[0]);
    else expect(el.getAttribute('src')).toBe('data:image/png;base64,iVBORw0=');
    expect(container.querySelector('[data-tool="copy"]')).toBeNull();
  });

  it('empty bodies, 1xx and 3xx statuses render with their colours', () => {
    for (const [status, cls] of [[101, 'ok'], [304, 'redirect'], [404, 'fail']] as const) {
      const { container, unmount } = mount(<ResponseViewer response={response({ status, statusText: '', body: '' })} />);
      expect(container.querySelector('.chip.status')!.className).toContain(cls);
      expect(container.querySelectorAll('.fold-row')).toHaveLength(1);
      unmount();
    }
  });

  it('switches to Diff when a response arrives after pinning, and "Stop comparing" removes the tab', () => {
    const first = response();
    const second = response({ body: '{"a":2}' });
    const props: ResponseViewerProps = { response: first, onPin: () => {}, onUnpin: () => {} };
    // One pane across renders, as AppRoot keeps it.
    const host = document.createElement('div');
    document.body.appendChild(host);
    act(() => render(<ResponseViewer {...props} />, host));
    expect(host.querySelector('[title="Pin this response, then send again to compare"]')).not.toBeNull();
    act(() => render(<ResponseViewer {...props} pinned={{ label: 'p', response: first }} />, host));
    expect(host.querySelector('.view-tabs .active')!.textContent).toBe('Pretty');
    act(() => render(<ResponseViewer {...props} response={second} pinned={{ label: 'p', response: first }} />, host));
    expect(host.querySelector('.view-tabs .active')!.textContent).toBe('Diff');
    expect(host.querySelector('.response-diff')).not.toBeNull();
    act(() => render(<ResponseViewer {...props} response={second} pinned={null} />, host));
    expect(tabsOf(host)).not.toContain('Diff');
    act(() => render(null, host));
    host.remove();
  });

  it('a failed copy shows nothing; a good one reads "Copied" for 1200 ms', async () => {
    ipc = installIpcDouble({ clipboard_write_text: () => Promise.reject('no clipboard') });
    const { container } = mount(<ResponseViewer response={response()} />);
    const copy = () => container.querySelector('[data-tool="copy"]') as HTMLElement;
    act(() => copy().click());
    await tick(0);
    expect(copy().textContent).toContain('Copy');
    expect(copy().textContent).not.toContain('Copied');
    ipc.handle('clipboard_write_text', () => null);
    act(() => copy().click());
    await tick(0);
    expect(copy().textContent).toContain('Copied');
    expect(ipc.callsOf('clipboard_write_text').at(-1)!.args).toEqual({ text: '{\n  "a": 1\n}' });
    await tick(1200);
    expect(copy().textContent).not.toContain('Copied');
  });

  it('shows a check failure in the Tests view and variable values cut at 200 characters', () => {
    const long = 'v'.repeat(201);
    const { container } = mount(
      <ResponseViewer response={response()} checksError="check_response is not built yet" />,
    );
    act(() => (container.querySelector('[data-view="tests"]') as HTMLElement).click());
    expect(container.querySelector('.test-results')!.textContent).toContain('check_response is not built yet');
    unmountAll();
    const vars = mount(<ResponseViewer response={response()} checks={{ variables: { token: long }, assertions: [] }} />);
    act(() => (vars.container.querySelector('[data-view="tests"]') as HTMLElement).click());
    expect(vars.container.querySelector('.kv-table')!.textContent).toBe(`{{token}}${'v'.repeat(200)}…`);
  });
});

describe('network views in the pane', () => {
  it('the trace bar, the timing card of the time chip and the network details of the timeline', () => {
    const timeline = { exchanges: [REDIRECTED.exchanges[0], REDIRECTED.exchanges[1]] };
    const { container } = mount(<ResponseViewer response={response({ traceId: '4bf9', sentAtMs: 5, timeline })} />);
    expect(container.querySelector('.trace-bar')!.textContent).toContain('4bf9');
    expect(container.querySelector('.time-chip-wrap .timing-card')!.textContent).toContain('Total · 2 hops');
    act(() => (container.querySelector('.chip.time') as HTMLElement).click());
    expect(container.querySelectorAll('.network-details .net-hop')).toHaveLength(2);
  });

  it('the meta line tells how the send went out', () => {
    const network = { proxyMode: 'manual' as const, proxy: 'http://p:3128', clientCert: null, verifyTls: false, customCa: 0 };
    const { container } = mount(<ResponseViewer response={response({ finalUrl: 'https://h/', network })} />);
    expect([...container.querySelectorAll('.meta-bar .net-chip')].map((c) => c.textContent)).toEqual(['p:3128', ' Not verified']);
  });

  it('a response without a trace id has no trace bar', () => {
    const { container } = mount(<ResponseViewer response={response()} />);
    expect(container.querySelector('.trace-bar')).toBeNull();
  });
});
