import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import { SettingsDialog } from '../settings';
import { resetUpdateStore, updateStore } from '../updates/updateStore';
import { release } from '../updates/fixtures';
import { loadServiceBase } from '../updates/service';
import { feedbackStore, resetFeedbackStore } from './feedbackStore';
import { generalStores } from './generalStores';

const SERVICE = 'https://updates.molvek.invalid';

let ipc: IpcDouble;
let closed = 0;
beforeEach(async () => {
  localStorage.clear();
  resetUpdateStore();
  resetFeedbackStore();
  closed = 0;
  ipc = installIpcDouble({ service_base: () => SERVICE, app_version: () => '1.0.9', update_check: () => null, update_open_page: () => null, tray_available: () => false });
  await loadServiceBase();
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

describe('a copy built without a service', () => {
  beforeEach(async () => {
    resetUpdateStore();
    ipc.handle('service_base', () => null);
    await loadServiceBase();
  });

  it('says so in General, offers no check, link, feedback or crash sending, and asks the core nothing', async () => {
    const { getByText, queryByText } = general();
    expect(getByText('This copy of Molvek has no update service, so it does not check for updates.')).toBeTruthy();
    expect(getByText('This copy of Molvek has no service to send crash reports to; they stay on this computer.')).toBeTruthy();
    for (const text of ['Not checked yet.', 'Check for updates', 'Check automatically', 'Send crash reports', 'What is sent', 'Send feedback', 'Changelog', 'User guide']) {
      expect(queryByText(text)).toBeNull();
    }
    expect(document.body.textContent).not.toContain('Last checked');
    await updateStore.check(true);
    await updateStore.openPage();
    generalStores.update.openPage('/changelog');
    expect(ipc.callsOf('update_check')).toHaveLength(0);
    expect(ipc.callsOf('update_open_page')).toHaveLength(0);
    expect(updateStore.get().status).toBe('idle');
  });
});

describe('a quiet check that failed', () => {
  it('never shows "Not checked yet." beside the time of that check', async () => {
    ipc.handle('update_check', () => Promise.reject('Could not check for updates: down'));
    await updateStore.check(false);
    const { queryByText, getByText } = general();
    expect(getByText('Last checked just now')).toBeTruthy();
    expect(queryByText('Not checked yet.')).toBeNull();
  });
});
