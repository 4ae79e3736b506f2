import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { newRequest } from '../../model/model';
import type { Collection } from '../../model/types';
import { RunnerDialog, WHOLE_LIST_ROWS, type RunnerDialogProps } from './RunnerDialog';

let ipc: IpcDouble | null = null;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = null;
});

const shop: Collection = {
  id: 'c', name: 'Shop', contract: 'openapi.yaml', path: '/work/shop',
  folders: [{ id: 'f', name: 'Users', parentId: null }],
  headers: [{ key: 'x-team', value: 'core', enabled: true }],
  requests: [
    newRequest({ id: 'root', name: 'Health', method: 'GET', url: 'http://h/health' }),
    newRequest({ id: 'u', name: '', method: 'POST', url: 'https://h/users', folderId: 'f' }),
  ],
} as unknown as Collection;

function props(over: Partial<RunnerDialogProps> = {}): RunnerDialogProps {
  return {
    collection: shop, variables: { base: 'b' }, environmentName: null, options: { timeoutMs: 1000 } as never,
    contractLabel: null, onVariables: vi.fn(), log: vi.fn(), onClose: vi.fn(), ...over,
  };
}

describe('RunnerDialog', () => {
  it('lists the requests in tree order with folder paths', () => {
    const { container, getByText } = render(<RunnerDialog {...props()} />);
    const names = [...container.querySelectorAll('.runner-name')].map((n) => n.textContent);
    expect(names).toEqual(['Users / h/users', 'Health']);
    expect(getByText('Run “Shop”', { selector: 'h2' })).toBeTruthy();
    expect(getByText('Check OpenAPI contract').closest('label')!.getAttribute('title')).toBe('openapi.yaml');
  });

  it('copies the command line for CI that its tooltip shows, following the options', async () => {
    ipc = installIpcDouble({ clipboard_write_text: () => null });
    const { getByText, getByLabelText } = render(<RunnerDialog {...props({ environmentName: 'Prod' })} />);
    fireEvent.click(getByText('Check OpenAPI contract'));
    fireEvent.input(getByLabelText('Iterations'), { target: { value: '3' } });
    const button = getByText('Copy CLI command');
    const line = 'molvek run /work/shop --env path/to/variables-file -n 3 --no-contract --reporter junit --out molvek-reports';
    expect(button.getAttribute('title')).toBe(`Copy for CI: ${line}`);
    fireEvent.click(button);
    await waitFor(() => expect(ipc!.callsOf('clipboard_write_text').map((c) => c.args)).toEqual([{ text: line }]));
  });

  it('opens on a large collection with only the rows near the view, the rest held by spacers', () => {
    const many = (n: number) => ({
      ...shop, folders: [],
      requests: Array.from({ length: n }, (_, i) => newRequest({ id: `r${i}`, name: `Request ${i}`, method: 'GET', url: `http://h/${i}` })),
    }) as unknown as Collection;
    const big = render(<RunnerDialog {...props({ collection: many(3000) })} />);
    const drawn = big.container.querySelectorAll('.runner-result');
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(200);
    expect(drawn[0].querySelector('.runner-name')!.textContent).toBe('Request 0');
    expect(big.container.querySelectorAll('.runner-spacer')).toHaveLength(1);
    big.unmount();
    const whole = render(<RunnerDialog {...props({ collection: many(WHOLE_LIST_ROWS) })} />);
    expect(whole.container.querySelectorAll('.runner-result')).toHaveLength(WHOLE_LIST_ROWS);
    expect(whole.container.querySelectorAll('.runner-spacer')).toHaveLength(0);
  });

  it('asks about a protected environment and starts nothing when declined', async () => {
    ipc = installIpcDouble({ run_collection: () => ({}) });
    const confirm = vi.fn(async () => false);
    const { getByText } = render(<RunnerDialog {...props({ confirm })} />);
    fireEvent.click(getByText('Run'));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith('2 requests from “Shop”'));
    expect(ipc.callsOf('run_collection')).toHaveLength(0);
  });

  it('runs with inherited headers, streams results into rows and hands extracted values over', async () => {
    let finish: (v: unknown) => void = () => {};
    ipc = installIpcDouble({
      run_collection: () => new Promise((r) => (finish = r)),
    });
    const p = props();
    const { getByText, container } = render(<RunnerDialog {...p} />);
    fireEvent.click(getByText('Run'));
    await waitFor(() => expect(ipc!.callsOf('run_collection')).toHaveLength(1));
    const args = ipc.callsOf('run_collection')[0].args as Record<string, any>;
    const channel = Number(String(args.onResult).split(':')[1]);
    expect(args.requests.map((r: any) => r.id)).toEqual(['u', 'root']);
    expect(args.requests[0].headers).toEqual([{ key: 'x-team', value: 'core', enabled: true }]);
    expect(args.options).toEqual({ send: { timeoutMs: 1000 }, bail: false, delayMs: 0, keepResponses: false });
    expect(args.contract).toBe('openapi.yaml');
    expect(args.collectionPath).toBe('/work/shop');
    expect(args.data).toBeNull();
    expect(args.iterations).toBeNull();
    const r = {
      iteration: 0, requestId: 'u', name: 'POST https://h/users', method: 'POST', url: 'https://h/users', status: 500, timeMs: 3,
      error: null, assertions: [], extracted: { id: '7' }, passed: false, response: null,
    };
    ipc.send(channel, r);
    await waitFor(() => expect(container.querySelector('[data-request="u"] .runner-meta')?.textContent).toBe('500 · 3 ms'));
    expect(container.querySelector('[data-request="u"] .runner-detail')?.textContent).toContain('→ {{id}} = 7');
    expect(p.log).toHaveBeenCalledWith(expect.objectContaining({ source: 'runner', status: 500, sizeBytes: null, timeline: null }));
    finish({ results: [r], iterations: 1, data: [], passed: 0, failed: 1, assertionsPassed: 0, assertionsFailed: 0, totalMs: 4, variables: {} });
    await waitFor(() => expect(getByText('0 passed, 1 failed · 0/0 checks · 4 ms')).toBeTruthy());
    expect(p.onVariables).toHaveBeenCalledWith({ id: '7' });
    expect(getByText('Run again')).toBeTruthy();
    expect(getByText('JUnit')).toBeTruthy();
  });

  it('names the collection with the contract check off, so its tokens and .proto folder still serve the run', async () => {
    ipc = installIpcDouble({ run_collection: () => ({ results: [], iterations: 1, data: [], passed: 0, failed: 0, assertionsPassed: 0, assertionsFailed: 0, totalMs: 0, variables: {} }) });
    const { getByText } = render(<RunnerDialog {...props()} />);
    fireEvent.click(getByText('Check OpenAPI contract'));
    fireEvent.click(getByText('Run'));
    await waitFor(() => expect(ipc!.callsOf('run_collection')).toHaveLength(1));
    const args = ipc.callsOf('run_collection')[0].args as Record<string, unknown>;
    expect(args.contract).toBeNull();
    expect(args.collectionId).toBe('c');
    expect(args.collectionPath).toBe('/work/shop');
  });

  it('refuses a data file without rows and shows the failure in the footer', async () => {
    ipc = installIpcDouble({ dialog_open: () => '/tmp/empty.csv', read_data_file: () => ({ columns: ['a'], rows: [] }) });
    const { getByText } = render(<RunnerDialog {...props()} />);
    fireEvent.click(getByText('Data file…'));
    await waitFor(() => expect(getByText('empty.csv has no data rows')).toBeTruthy());
  });

  it.each([
    ['another file replaces it', (v: ReturnType<typeof render>) => fireEvent.click(v.getByText('Data file…')), 2],
    ['closing the dialog', (v: ReturnType<typeof render>) => act(() => v.unmount()), 1],
  ])('stops reading a data file in the core when %s', async (_name, leave, reads) => {
    ipc = installIpcDouble({ dialog_open: () => '/tmp/rows.csv', read_data_file: () => new Promise(() => {}) });
    const view = render(<RunnerDialog {...props()} />);
    fireEvent.click(view.getByText('Data file…'));
    await waitFor(() => expect(ipc!.callsOf('read_data_file')).toHaveLength(1));
    const first = ipc.callsOf('read_data_file')[0];
    expect(first.signal?.aborted).toBe(false);
    leave(view);
    await waitFor(() => expect(ipc!.callsOf('read_data_file')).toHaveLength(reads));
    expect(first.signal?.aborted).toBe(true);
  });

  it.each([
    ['one', ['u'], '“h/users” has unsaved changes in its tab. The run sends the saved version.', 'Save it'],
    ['two', ['root', 'u'], '2 requests have unsaved changes in their tabs: “h/users”, “Health”. The run sends the saved versions.', 'Save them'],
  ])('names %s selected request with unsaved changes before the run and saves them on request', (_n, unsaved, text, label) => {
    const onSaveTabs = vi.fn();
    const { container, getByText } = render(<RunnerDialog {...props({ unsaved, onSaveTabs })} />);
    expect(container.querySelector('.runner-unsaved span')?.textContent).toBe(text);
    fireEvent.click(getByText(label));
    expect(onSaveTabs).toHaveBeenCalledWith(['u', 'root'].filter((id) => unsaved.includes(id)));
  });

  it('says nothing of unsaved tabs of requests left out of the run', () => {
    const { container, getByLabelText } = render(<RunnerDialog {...props({ unsaved: ['root'], onSaveTabs: vi.fn() })} />);
    expect(container.querySelector('.runner-unsaved')).not.toBeNull();
    fireEvent.click(getByLabelText('Run Health'));
    expect(container.querySelector('.runner-unsaved')).toBeNull();
  });
});
