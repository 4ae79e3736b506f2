import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { SettingsDialog } from '../settings';
import { resetUpdateStore, updateStore } from '../updates/updateStore';
import { release } from '../updates/fixtures';
import { feedbackStore, resetFeedbackStore } from './feedbackStore';
import { generalStores } from './generalStores';

let ipc: IpcDouble;
let closed = 0;
beforeEach(() => {
  localStorage.clear();
  resetUpdateStore();
  resetFeedbackStore();
  closed = 0;
  ipc = installIpcDouble({ app_version: () => '1.0.9', update_check: () => null, update_open_page: () => null, tray_available: () => false });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
});

const general = () =>
  render(<SettingsDialog section="general" onSection={() => {}} options={{}} onOptions={() => {}} onClose={() => closed++} stores={generalStores} />);

describe('the General section wired to the stores', () => {
  it('"Check for updates" asks the core and shows the answer; a failure shows nothing', async () => {
    const { getByText } = general();
    expect(getByText('Not checked yet.')).toBeTruthy();
    fireEvent.click(getByText('Check for updates'));
    await waitFor(() => expect(getByText('You have the newest version.', { exact: false })).toBeTruthy());
    expect(getByText('Last checked just now')).toBeTruthy();
    ipc.handle('update_check', () => Promise.reject('Could not check for updates: down'));
    fireEvent.click(getByText('Check for updates'));
    await waitFor(() => expect(updateStore.get().status).toBe('idle'));
    expect(document.body.textContent).not.toContain("Couldn't check");
  });

  it('an offer opens the update dialog and closes the settings', async () => {
    ipc.handle('update_check', () => release('1.2.0', { title: 'Faster' }));
    await updateStore.check();
    const { getByText } = general();
    expect(getByText(/Molvek 1\.2\.0 is available: Faster/)).toBeTruthy();
    fireEvent.click(getByText("See what's new and update"));
    expect(closed).toBe(1);
    expect(updateStore.get().open).toBe(true);
  });

  it('"Send feedback" opens the feedback dialog; the links open the service pages', async () => {
    const { getByText } = general();
    fireEvent.click(getByText('Send feedback'));
    expect(closed).toBe(1);
    expect(feedbackStore.get().open).toBe(true);
    fireEvent.click(getByText('Changelog'));
    fireEvent.click(getByText('User guide'));
    fireEvent.click(getByText('updates.molvek.invalid'));
    await waitFor(() => expect(ipc.callsOf('update_open_page')).toHaveLength(3));
    expect(ipc.callsOf('update_open_page').map((c) => c.args.url)).toEqual([
      'https://updates.molvek.invalid/changelog', 'https://updates.molvek.invalid/docs/', 'https://updates.molvek.invalid/',
    ]);
  });

  it('"What is sent" opens the privacy page, and shows why when it cannot', async () => {
    const { getByText, findByText } = general();
    fireEvent.click(getByText('What is sent'));
    await waitFor(() => expect(ipc.callsOf('update_open_page')[0].args).toEqual({ url: 'https://updates.molvek.invalid/privacy#crash-reports' }));
    ipc.handle('update_open_page', () => Promise.reject('Could not open the browser: no handler for https'));
    fireEvent.click(getByText('What is sent'));
    expect(await findByText('Could not open the browser: no handler for https', { exact: false })).toBeTruthy();
  });
});
