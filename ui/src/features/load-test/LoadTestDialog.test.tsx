import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { LoadReport } from '../../ipc/commands';
import type { Collection, HttpRequest } from '../../model/types';
import { LoadTestDialog } from './LoadTestDialog';
import { STORAGE_KEY } from './model';

const req = (id: string, name: string, method = 'GET'): HttpRequest =>
  ({ id, name, method, url: `http://x.test/${id}`, params: [], headers: [], body: { type: 'none' }, auth: { type: 'none' } }) as unknown as HttpRequest;
const collection = {
  id: 'c', name: 'Shop', path: '/work/shop', folders: [], headers: [], variables: [], auth: { type: 'none' },
  requests: [req('a', 'List'), req('b', 'Create', 'POST'), req('w', 'Socket', 'WS'), req('g', 'Rpc', 'GRPC')],
} as unknown as Collection;
const report: LoadReport = {
  config: { virtualUsers: 10, durationSecs: 30, maxRequests: 0, rampUpSecs: 0, thinkTimeMs: 0, thresholds: {} },
  startedAtMs: 0, durationMs: 2500, stopped: true, requests: 20, failed: 0, iterations: 10, rps: 8, errorRate: 0, bytesReceived: 10,
  latency: { min: 1, avg: 1, p50: 1, p90: 1, p95: 1, p99: 1, max: 1 }, perRequest: [], statuses: [{ key: '200', count: 20 }],
  errors: [{ key: '<img src=x onerror=alert(1)>', count: 2 }], timeline: [], thresholds: [], skipped: [],
};

let ipc: IpcDouble;
beforeEach(() => {
  localStorage.clear();
  ipc = installIpcDouble({ load_test_run: () => report, load_test_stop: () => null });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
});

function open(confirmRun: (text: string) => Promise<boolean>, initialSelected?: string[]) {
  const asked: string[] = [];
  const view = render(
    <LoadTestDialog collection={collection} initialSelected={initialSelected} variables={{}} environmentName="Prod" options={{} as never}
      confirmRun={(t) => (asked.push(t), confirmRun(t))} onClose={() => {}} />,
  );
  return { ...view, asked, start: () => view.container.ownerDocument.querySelector('[data-action="start"]') as HTMLButtonElement };
}

describe('load-test dialog', () => {
  it('offers HTTP requests only and says how many were left out', () => {
    const { getByText, queryByText, container } = open(async () => true);
    expect(getByText('List')).toBeTruthy();
    expect(queryByText('Socket')).toBeNull();
    expect(queryByText('Rpc')).toBeNull();
    expect(container.ownerDocument.body.textContent).toContain('2 WebSocket or gRPC requests left out');
  });

  it('copies the command line for CI that its tooltip shows', async () => {
    ipc.uninstall();
    ipc = installIpcDouble({ clipboard_write_text: () => null });
    const { getByText } = open(async () => true, ['b']);
    const button = getByText('Copy CLI command');
    const line = 'molvek load /work/shop --env path/to/variables-file --filter Create -u 10 -d 30s --html load-report.html';
    expect(button.getAttribute('title')).toBe(`Copy for CI: ${line}`);
    fireEvent.click(button);
    await waitFor(() => expect(ipc.callsOf('clipboard_write_text').map((c) => c.args)).toEqual([{ text: line }]));
  });

  it('asks on every start; declining stores nothing and runs nothing', async () => {
    const { asked, start } = open(async () => false, ['a']);
    fireEvent.click(start());
    await waitFor(() => expect(asked).toEqual(['Load test · 10 virtual users · 30s · “List”']));
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();
    expect(ipc.callsOf('load_test_run')).toHaveLength(0);
    fireEvent.click(start());
    await waitFor(() => expect(asked).toHaveLength(2));
  });

  it('runs the selection and shows the report, its hostile error text as text', async () => {
    const { start, container } = open(async () => true, ['a']);
    fireEvent.click(start());
    await waitFor(() => expect(container.ownerDocument.body.textContent).toContain('20 requests in 2.5s (stopped)'));
    const args = ipc.callsOf('load_test_run')[0].args as {
      requests: HttpRequest[]; config: { maxRequests: number }; data: unknown; collectionId: string; collectionPath: string;
    };
    expect(args.requests.map((r) => r.id)).toEqual(['a']);
    // The collection's tokens and its folder (file parts may not leave it) serve the virtual users.
    expect([args.collectionId, args.collectionPath]).toEqual(['c', '/work/shop']);
    expect(args.config.maxRequests).toBe(0);
    expect(args.data).toBeNull();
    expect(container.ownerDocument.querySelector('img')).toBeNull();
    expect(container.ownerDocument.body.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!).mode).toBe('duration');
  });

  it('disables Start when the users are cleared', () => {
    const { start, container } = open(async () => true);
    const users = container.ownerDocument.querySelector('input[aria-label="Virtual users"]') as HTMLInputElement;
    fireEvent.input(users, { target: { value: '' } });
    expect(start().disabled).toBe(true);
    fireEvent.input(users, { target: { value: '5000' } });
    expect(start().disabled).toBe(false);
    // The field keeps what is typed until the focus leaves it, then shows the bound used.
    expect(users.value).toBe('5000');
    fireEvent.blur(users);
    expect(users.value).toBe('1000');
  });
});
