import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble } from '../../ipc/testing/ipcDouble';
import { TraceBar } from './TraceBar';
import { TARGET_KEY } from './traceLink';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('TraceBar', () => {
  it('opens the link through the shell and stores the target', async () => {
    const ipc = installIpcDouble({ opener_open_url: () => null });
    render(<TraceBar traceId="4bf9" sentAtMs={1700000000000} variables={{ k8sService: 'api' }} />);
    fireEvent.click(screen.getByText('Target'));
    fireEvent.input(screen.getByLabelText('Context'), { target: { value: 'dev' } });
    fireEvent.keyDown(screen.getByLabelText('Context'), { key: 'Enter' });
    await vi.waitFor(() => expect(ipc.callsOf('opener_open_url')).toHaveLength(1));
    expect(ipc.calls[0].args.url).toBe('brindlow://trace?id=4bf9&context=dev&service=api&since=1700000000000');
    expect(JSON.parse(localStorage.getItem(TARGET_KEY)!)).toEqual({ context: 'dev', namespace: '', service: 'api' });
    ipc.uninstall();
  });

  it('an opener failure is shown, not thrown', async () => {
    const ipc = installIpcDouble({
      opener_open_url: () => {
        throw 'no application for brindlow://';
      },
    });
    render(<TraceBar traceId="4bf9" variables={{}} />);
    fireEvent.click(screen.getByText('Find logs'));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not open Brindlow: no application for brindlow://');
    ipc.uninstall();
  });
});
