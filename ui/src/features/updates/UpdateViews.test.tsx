import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { UpdateDialog, UpdatePill, WhatsNewDialog, progressText } from './UpdateViews';
import { resetUpdateStore, updateStore } from './updateStore';
import { release } from './fixtures';

const SERVICE = 'https://updates.molvek.invalid';

let ipc: IpcDouble;
beforeEach(() => {
  localStorage.clear();
  resetUpdateStore();
  ipc = installIpcDouble({ service_base: () => SERVICE, app_version: () => '1.0.9', update_check: () => release('1.2.0') });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
});

describe('UpdatePill', () => {
  it('shows the offer, its title as the tooltip and the download percentage', async () => {
    ipc.handle('update_check', () => release('1.2.0', { title: 'Faster' }));
    const { getByRole, queryByRole } = render(<UpdatePill />);
    expect(queryByRole('button')).toBeNull();
    await updateStore.check();
    await waitFor(() => expect(getByRole('button').textContent).toContain('Update 1.2.0'));
    expect(getByRole('button').getAttribute('title')).toBe('Molvek 1.2.0: Faster');
    ipc.handle('update_install', () => new Promise(() => {}));
    void updateStore.install();
    await waitFor(() => expect(getByRole('button').textContent).toContain('Updating…'));
    const channel = Number(String(ipc.callsOf('update_install')[0].args.onEvent).split(':')[1]);
    ipc.send(channel, { type: 'downloading', done: 10_485_760, total: 20_971_520 });
    await waitFor(() => expect(getByRole('button').textContent).toContain('Updating 50%'));
  });
});

describe('UpdateDialog', () => {
  it('shows the changes, the date and Update and restart; a deb copy gets Download and its text', async () => {
    ipc.handle('update_check', () =>
      release('1.2.0', { date: '2026-03-01T10:00:00Z', title: 'Faster', changes: [{ type: 'new', title: 'Tabs' }, { type: '', title: 'Misc' }] }),
    );
    await updateStore.check(true);
    const { getByText, getByRole, queryByText } = render(<UpdateDialog />);
    expect(getByText('Molvek 1.2.0')).toBeTruthy();
    expect(getByText(/A new version is available\. You have 1\.0\.9; 1\.2\.0 came out/)).toBeTruthy();
    expect(getByText('Tabs')).toBeTruthy();
    expect(getByText('Change')).toBeTruthy();
    expect(getByRole('button', { name: 'Update and restart' })).toBeTruthy();
    ipc.handle('update_check', () => release('1.2.0', { installable: false, bundle: 'deb' }));
    await updateStore.check(true);
    await waitFor(() => expect(getByRole('button', { name: 'Download' })).toBeTruthy());
    expect(getByText('This copy was installed from the .deb package. Download the new package and install it as before.')).toBeTruthy();
    expect(queryByText('Update and restart')).toBeNull();
  });

  it('a failed install shows the error under the offer and offers the install again', async () => {
    await updateStore.check(true);
    ipc.handle('update_install', () => Promise.reject('Update failed: transfer closed with 5 bytes remaining to read'));
    const { getByText, getByRole } = render(<UpdateDialog />);
    fireEvent.click(getByRole('button', { name: 'Update and restart' }));
    await waitFor(() => expect(getByText(/Update failed: transfer closed/)).toBeTruthy());
    expect(getByRole('button', { name: 'Update and restart' })).toBeTruthy();
  });

  it('says the copy is the newest one when nothing is offered', async () => {
    ipc.handle('update_check', () => null);
    await updateStore.check(true);
    const { getByText } = render(<UpdateDialog />);
    await waitFor(() => expect(getByText(/Molvek 1\.0\.9 is the newest version\./)).toBeTruthy());
    expect(getByText('Check again')).toBeTruthy();
  });

  it('progress texts', () => {
    expect(progressText({ type: 'downloading', done: 10_485_760, total: 20_971_520 })).toBe('Downloading 10.0 of 20.0 MB');
    expect(progressText({ type: 'downloading', done: 10_485_760, total: null })).toBe('Downloading 10.0 MB');
    expect(progressText({ type: 'installing' })).toBe('Installing…');
    expect(progressText({ type: 'restarting' })).toBe('Restarting Molvek…');
  });
});

describe('WhatsNewDialog', () => {
  it('closing it in any way clears the note', async () => {
    localStorage.setItem('molvek:update-news', JSON.stringify({ version: '1.0.9', title: 'Faster', changes: [{ type: 'fixed', title: 'Crash' }] }));
    const { startUpdateChecks } = await import('./updateStore');
    startUpdateChecks();
    const { getByText } = render(<WhatsNewDialog />);
    await waitFor(() => expect(getByText("What's new in 1.0.9")).toBeTruthy());
    expect(getByText('Molvek was updated to 1.0.9.')).toBeTruthy();
    fireEvent.click(getByText('Got it'));
    expect(updateStore.get().news).toBeNull();
  });
});
