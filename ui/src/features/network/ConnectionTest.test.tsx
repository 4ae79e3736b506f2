import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { ConnectionTest, failedCall, TEST_URL_KEY, testSteps, type NetworkTestResult } from './ConnectionTest';
import { ProxySettingsSection } from './ProxySettingsSection';

let ipc: IpcDouble | undefined;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = undefined;
  localStorage.clear();
});

const ok: NetworkTestResult = {
  ok: true, url: 'https://h/', status: 404, timeMs: 12, httpVersion: 'HTTP/1.1',
  network: { proxyMode: 'manual', proxy: 'http://p:3128', clientCert: null, verifyTls: true, customCa: 2 },
  serverCert: null, error: null, hint: null,
};

describe('connection test', () => {
  it.each<[string, NetworkTestResult, [string, string][]]>([
    ['through a proxy with custom CAs', ok, [['From', 'Molvek'], ['Proxy', 'http://p:3128'], ['TLS', 'Verifying with 2 custom CAs + trusted roots'], ['Server', '404 · 12 ms · HTTP/1.1']]],
    ['a failed call', failedCall('http://h/', 'unknown command network_test'), [['From', 'Molvek'], ['Proxy', 'System settings (direct unless one is set)'], ['Server', 'unknown command network_test']]],
    ['verification off, direct', { ...ok, network: { ...ok.network, proxyMode: 'none', proxy: null, verifyTls: false } }, [['From', 'Molvek'], ['Proxy', 'Direct'], ['TLS', 'Verification off'], ['Server', '404 · 12 ms · HTTP/1.1']]],
  ])('%s', (_n, r, steps) => expect(testSteps(r, Date.now())).toEqual(steps));

  it('stores the URL, shows the error and the hint', async () => {
    ipc = installIpcDouble({
      network_test: (a) => ({ ...ok, ok: false, status: null, url: a.url, error: 'Connection refused', hint: 'Nothing is listening on that port.' }),
    });
    render(<ConnectionTest options={{}} />);
    const field = screen.getByLabelText('Test URL');
    fireEvent.input(field, { target: { value: 'https://127.0.0.1:1' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await screen.findByText('Nothing is listening on that port.');
    expect(screen.getByText('Connection refused')).toBeTruthy();
    expect(localStorage.getItem(TEST_URL_KEY)).toBe('https://127.0.0.1:1');
  });
});

describe('proxy section', () => {
  it('a custom proxy: type fills the port, typed bypass text adds each new entry once', () => {
    ipc = installIpcDouble({});
    const onChange = vi.fn();
    const { rerender } = render(<ProxySettingsSection options={{ proxy: { mode: 'manual', url: 'proxy.corp', bypass: 'localhost' } }} onChange={onChange} />);
    expect((screen.getByLabelText('Proxy host') as HTMLInputElement).value).toBe('proxy.corp');
    fireEvent.click(screen.getByText('SOCKS5'));
    expect(onChange.mock.calls[0][0].proxy.url).toBe('socks5://proxy.corp:1080');
    const bypass = screen.getByLabelText('Bypass');
    fireEvent.input(bypass, { target: { value: 'a.test,localhost, .internal' } });
    fireEvent.keyDown(bypass, { key: 'Enter' });
    expect(onChange.mock.calls[1][0].proxy.bypass).toBe('localhost, a.test, .internal');
    rerender(<ProxySettingsSection options={{ proxy: { mode: 'none' } }} onChange={onChange} />);
    expect(screen.getByText('Direct connection')).toBeTruthy();
  });
});
