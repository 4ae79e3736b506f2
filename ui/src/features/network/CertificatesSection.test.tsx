import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { CertificatesSection } from './CertificatesSection';

let ipc: IpcDouble | undefined;
afterEach(() => {
  cleanup();
  ipc?.uninstall();
  ipc = undefined;
});

const summary = { subject: 'CN=Dev CA', issuer: 'CN=Dev CA', name: 'Dev CA', sans: [], notBefore: 0, notAfter: 4102444800, sha256: 'AA:BB:CC:DD:EE:FF:00:11:22:33', isCa: true, selfSigned: true, count: 3, hasKey: false, keyType: 'EC' };

describe('certificates section', () => {
  it('a CA row shows the summary; an unreadable file shows the core text and changes nothing', async () => {
    ipc = installIpcDouble({ cert_inspect_ca: (a) => (a.path === '/ok.pem' ? summary : Promise.reject('CA certificate /bad.pem: No such file or directory')) });
    const onChange = vi.fn();
    render(
      <CertificatesSection
        options={{ tls: { ca: [{ id: 'a', name: '', path: '/ok.pem', enabled: true }, { id: 'b', name: '', path: '/bad.pem', enabled: true }] } }}
        onChange={onChange}
      />,
    );
    await screen.findByText('Issued by Dev CA · EC · AA:BB:CC:DD:EE:FF:00:11');
    expect(screen.getByText('3 certificates')).toBeTruthy();
    expect(screen.getByText('Root')).toBeTruthy();
    await screen.findByText('CA certificate /bad.pem: No such file or directory');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('a wrong PFX passphrase keeps the form open with the core text', async () => {
    ipc = installIpcDouble({
      dialog_open: () => '/me.p12',
      cert_inspect_client: () => Promise.reject('PFX /me.p12: wrong passphrase'),
    });
    const onChange = vi.fn();
    render(<CertificatesSection options={{}} onChange={onChange} />);
    fireEvent.click(screen.getByText('Sign in with a certificate'));
    fireEvent.input(screen.getByLabelText('Host'), { target: { value: 'https://api.test:8443/v1' } });
    fireEvent.click(screen.getByText('PFX / P12'));
    fireEvent.click(screen.getByText('Choose .pfx or .p12…'));
    await screen.findByText('me.p12');
    fireEvent.click(screen.getAllByText('Add certificate').at(-1)!);
    expect((await screen.findByRole('alert')).textContent).toBe('PFX /me.p12: wrong passphrase');
    expect(onChange).not.toHaveBeenCalled();
    expect(ipc.callsOf('cert_inspect_client')[0].args.cert).toMatchObject({ host: 'api.test:8443', pfxPath: '/me.p12', certPath: '', enabled: true });
  });

  it('skipped hosts lose scheme and path and are listed once', () => {
    ipc = installIpcDouble({});
    const onChange = vi.fn();
    render(<CertificatesSection options={{ tls: { insecureHosts: ['dev.local'] } }} onChange={onChange} />);
    const input = screen.getByLabelText('Skip verification for');
    fireEvent.input(input, { target: { value: 'https://dev.local/x' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.input(input, { target: { value: 'http://localhost:8443/api' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onChange.mock.calls[0][0].tls.insecureHosts).toEqual(['dev.local', 'localhost:8443']);
  });

  it('adding the same CA file twice keeps one entry', async () => {
    ipc = installIpcDouble({ dialog_open: () => '/ok.pem', cert_inspect_ca: () => summary });
    const onChange = vi.fn();
    render(<CertificatesSection options={{ tls: { ca: [{ id: 'a', name: '', path: '/ok.pem', enabled: true }] } }} onChange={onChange} />);
    fireEvent.click(screen.getByText('Add CA file'));
    await vi.waitFor(() => expect(ipc!.callsOf('dialog_open')).toHaveLength(1));
    await Promise.resolve();
    expect(onChange).not.toHaveBeenCalled();
  });
});
