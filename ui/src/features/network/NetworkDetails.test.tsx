import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../../ipc/testing/ipcDouble';
import type { NetworkLog } from '../../model/response';
import { MiniWaterfall } from './MiniWaterfall';
import { NetworkDetails } from './NetworkDetails';
import { TimingCard } from './TimingCard';
import { CA, cert, FAILED_HANDSHAKE, hop, REDIRECTED, REUSED } from './testLogs';

afterEach(cleanup);

const text = () => document.body.textContent ?? '';

describe('NetworkDetails', () => {
  it('shows both hops, the last one selected, with its TLS facts and chain', () => {
    render(<NetworkDetails log={REDIRECTED} />);
    expect(screen.getByText('1 redirect')).toBeTruthy();
    const rows = document.querySelectorAll('.net-hop');
    expect(rows).toHaveLength(2);
    expect(rows[1].getAttribute('aria-selected')).toBe('true');
    expect(text()).toContain('TLS13_AES_256_GCM_SHA384');
    expect(text()).toContain('Verified');
    expect(screen.getByText('server')).toBeTruthy();
    expect(screen.getByText('root')).toBeTruthy();
    expect(text()).toContain('→ https://127.0.0.1:8443/end');
    // The last hop's response headers only when asked for; an earlier hop's always.
    expect(text()).not.toContain('Response headers');
    fireEvent.click(rows[0]);
    expect(text()).toContain('Response headers');
    expect(text()).toContain('auto');
    expect(text()).toContain('trace');
  });

  it('a reused connection reads reused and names the earlier handshake', () => {
    render(<NetworkDetails log={REUSED} />);
    expect(screen.getAllByText('reused')).toHaveLength(3);
    expect(text()).toContain('Reused (kept alive)');
    expect(text()).toContain('On an earlier hop (connection reused)');
  });

  it('a failed handshake shows the error block and its badge', () => {
    render(<NetworkDetails log={FAILED_HANDSHAKE} />);
    expect(screen.getByText('ERR')).toBeTruthy();
    expect(screen.getByText('Failed after 4.30 ms')).toBeTruthy();
    expect(screen.getByText('Handshake failed')).toBeTruthy();
  });

  const odd: [string, NetworkLog, string][] = [
    ['an error and no total', { exchanges: [hop({ status: null, error: 'boom', timing: { start: 0, prepare: 0, dns: 0, connect: 0, tls: 0, wait: 0, download: 0, total: null } })] }, 'Failed'],
    ['https without a TLS record', { exchanges: [hop({ tls: null })] }, 'No TLS handshake was recorded.'],
    ['a reused connection with no earlier TLS', { exchanges: [hop({ tls: null, reused: true })] }, 'No TLS handshake was recorded.'],
    ['plain HTTP', { exchanges: [hop({ url: 'http://127.0.0.1:1/', tls: null })] }, 'Plain HTTP: nothing on this connection is encrypted.'],
    ['plain HTTP, refused before a connection', { exchanges: [hop({ url: 'http://127.0.0.1:1/', tls: null, status: null, error: "Couldn't connect to server", timing: { start: 0, prepare: 0.1, dns: 0, connect: 1.07, tls: 0, wait: 0, download: 0, total: 1.17 } })] }, 'No connection was made, so nothing was sent.'],
    ['plain HTTP, a timeout waiting for the answer', { exchanges: [hop({ url: 'http://127.0.0.1:1/', tls: null, status: null, error: 'timed out', timing: { start: 0, prepare: 0.1, dns: 0, connect: 1, tls: 0, wait: 300, download: 0, total: 301.1 } })] }, 'Plain HTTP: nothing on this connection is encrypted.'],
    ['a chain of one', { exchanges: [hop({ tls: { ...hop().tls!, certificates: [CA] } })] }, 'server'],
    ['30 alternative names', { exchanges: [hop({ tls: { ...hop().tls!, certificates: [cert({ altNames: Array.from({ length: 30 }, (_, k) => `h${k}.test`) })] } })] }, '+6 more'],
    ['an expired certificate', { exchanges: [hop({ tls: { ...hop().tls!, certificates: [cert({ notBefore: 0, notAfter: Date.now() - 3 * 86_400_000 - 1000 })] } })] }, 'expired 4 days ago'],
    ['a not-yet-valid certificate', { exchanges: [hop({ tls: { ...hop().tls!, certificates: [cert({ notBefore: Date.now() + 86_400_000, notAfter: Date.now() + 40 * 86_400_000 })] } })] }, 'days left'],
    ['no verification', { exchanges: [hop({ tls: { ...hop().tls!, verified: false } })] }, 'Not verified'],
    ['an exchange with every member missing', { exchanges: [{} as never] }, 'ERR'],
    ['a URL that does not parse', { exchanges: [hop({ url: '::', tls: null })] }, 'Plain HTTP'],
    ['a truncated JSON body', { exchanges: [hop({ requestBody: { kind: 'text', text: '{"a":', sizeBytes: 4096, truncated: true } })] }, 'Body · text · 4.0 KB (first 5 B shown)'],
  ];
  it.each(odd)('%s shows its text', (_name, log, shown) => {
    render(<NetworkDetails log={log} />);
    expect(text()).toContain(shown);
  });

  it('alternative names stop at 24', () => {
    render(<NetworkDetails log={odd.find(([name]) => name === '30 alternative names')![1]} />);
    expect(document.querySelectorAll('.net-alt:not(.more)')).toHaveLength(24);
  });

  it('a new log selects its last hop again', () => {
    const { rerender } = render(<NetworkDetails log={REDIRECTED} />);
    fireEvent.click(document.querySelectorAll('.net-hop')[0]);
    rerender(<NetworkDetails log={{ exchanges: [...REDIRECTED.exchanges] }} />);
    expect(document.querySelectorAll('.net-hop')[1].getAttribute('aria-selected')).toBe('true');
  });

  it('the copy button writes the request as sent', async () => {
    const ipc = installIpcDouble({ clipboard_write_text: () => null });
    render(<NetworkDetails log={REDIRECTED} />);
    fireEvent.click(screen.getByText('Copy'));
    await vi.waitFor(() => expect(ipc.callsOf('clipboard_write_text')).toHaveLength(1));
    expect(String(ipc.calls[0].args.text).split('\n')[0]).toBe('GET /end HTTP/1.1');
    await screen.findByText('Copied');
    ipc.uninstall();
  });
});

describe('TimingCard and MiniWaterfall', () => {
  it('sums the hops and names them', () => {
    render(<TimingCard log={REDIRECTED} />);
    expect(text()).toContain('Total · 2 hops');
    expect(text()).toContain('HTTP/1.1 · 127.0.0.1:8443 · TLSv1.3');
  });

  it('a one-hop log without a remote address has no foot and dashes for empty phases', () => {
    render(<TimingCard log={{ exchanges: [hop({ remoteAddr: null, timing: { start: 0, prepare: 0, dns: 0, connect: 0, tls: 0, wait: 3, download: 0, total: 3 } })] }} />);
    expect(document.querySelector('.timing-foot')).toBeNull();
    expect(screen.getAllByText('—')).toHaveLength(5);
  });

  it('draws one segment per phase with time', () => {
    render(<MiniWaterfall log={REDIRECTED} />);
    expect(document.querySelectorAll('.mini-waterfall > span')).toHaveLength(11);
  });
});
