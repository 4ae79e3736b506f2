import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../../ipc/testing/ipcDouble';
import type { UpdateInfo } from '../../ipc/commands';
import { release } from './fixtures';
import {
  UPDATE_AUTO_KEY, UPDATE_NEWS_KEY, UPDATE_SKIP_KEY, megabytes, offer, percent, resetUpdateStore, startUpdateChecks, updateStore,
} from './updateStore';

const SERVICE = 'https://updates.molvek.invalid';

let ipc: IpcDouble;
let feed: UpdateInfo | null | string;

beforeEach(() => {
  localStorage.clear();
  feed = release('1.2.0');
  ipc = installIpcDouble({
    service_base: () => SERVICE,
    update_check: () => (typeof feed === 'string' ? Promise.reject(feed) : feed),
    app_version: () => '1.2.0',
  });
  resetUpdateStore();
});
afterEach(() => {
  resetUpdateStore();
  ipc.uninstall();
  vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('updateStore', () => {
  it('checks 4 s after start, then every 15 minutes only once the interval has passed', async () => {
    vi.useFakeTimers();
    startUpdateChecks();
    await vi.advanceTimersByTimeAsync(3_999);
    expect(ipc.callsOf('update_check')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.callsOf('update_check')).toHaveLength(1);
    expect(updateStore.get().status).toBe('available');
    // 15-minute tests inside 5 h 59 min start nothing; the first test after it checks.
    await vi.advanceTimersByTimeAsync(900_000 * 23);
    expect(ipc.callsOf('update_check')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(ipc.callsOf('update_check')).toHaveLength(2);
  });

  it('a focus 3 s after start checks at once and the 4-second test adds none', async () => {
    vi.useFakeTimers();
    startUpdateChecks();
    await vi.advanceTimersByTimeAsync(3_000);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(ipc.callsOf('update_check')).toHaveLength(1);
  });

  it('with the auto key off no automatic check runs, a manual one does', async () => {
    localStorage.setItem(UPDATE_AUTO_KEY, 'off');
    resetUpdateStore();
    vi.useFakeTimers();
    startUpdateChecks();
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(900_000);
    expect(ipc.callsOf('update_check')).toHaveLength(0);
    await updateStore.check(true);
    expect(updateStore.get().open).toBe(true);
    expect(ipc.callsOf('update_check')).toHaveLength(1);
  });

  it('setAuto removes the key when on and writes "off"', () => {
    updateStore.setAuto(false);
    expect(localStorage.getItem(UPDATE_AUTO_KEY)).toBe('off');
    updateStore.setAuto(true);
    expect(localStorage.getItem(UPDATE_AUTO_KEY)).toBeNull();
    expect(updateStore.get().auto).toBe(true);
  });

  it('skipping hides 1.2.0 until 1.2.1 comes, and unskip brings it back', async () => {
    await updateStore.check();
    updateStore.skip();
    expect(localStorage.getItem(UPDATE_SKIP_KEY)).toBe('1.2.0');
    expect(offer(updateStore.get())).toBeUndefined();
    await updateStore.check();
    expect(offer(updateStore.get())).toBeUndefined();
    feed = release('1.2.1');
    await updateStore.check();
    expect(offer(updateStore.get())?.version).toBe('1.2.1');
    feed = release('1.2.0');
    await updateStore.check();
    updateStore.unskip();
    expect(offer(updateStore.get())?.version).toBe('1.2.0');
    expect(localStorage.getItem(UPDATE_SKIP_KEY)).toBeNull();
  });

  it('a failed automatic check keeps the known offer; a failed manual one shows the error until closed', async () => {
    await updateStore.check();
    feed = 'Could not check for updates: down';
    await updateStore.check();
    expect(updateStore.get().status).toBe('available');
    expect(updateStore.get().error).toBe('Could not check for updates: down');
    await updateStore.check(true);
    expect(updateStore.get().status).toBe('error');
    updateStore.setOpen(false);
    expect(updateStore.get()).toMatchObject({ status: 'available', error: undefined, open: false });
  });

  it('install writes the news note, follows the progress and on failure removes the note', async () => {
    await updateStore.check();
    let finish!: (v: unknown) => void;
    ipc.handle('update_install', () => new Promise((_, reject) => (finish = reject)));
    const done = updateStore.install();
    expect(JSON.parse(localStorage.getItem(UPDATE_NEWS_KEY)!)).toEqual({ version: '1.2.0', title: null, changes: [] });
    expect(updateStore.get().progress).toEqual({ type: 'downloading', done: 0 });
    const channel = Number(String(ipc.callsOf('update_install')[0].args.onEvent).split(':')[1]);
    ipc.send(channel, { type: 'downloading', done: 10_485_760, total: 20_971_520 });
    expect(percent(updateStore.get().progress)).toBe(50);
    finish('Update failed: The update\'s signature does not match its contents');
    await done;
    expect(localStorage.getItem(UPDATE_NEWS_KEY)).toBeNull();
    expect(updateStore.get()).toMatchObject({ status: 'error', progress: undefined, error: "Update failed: The update's signature does not match its contents" });
  });

  it('does nothing for a release that cannot be installed', async () => {
    feed = release('1.2.0', { installable: false, bundle: 'deb' });
    await updateStore.check();
    await updateStore.install();
    expect(ipc.callsOf('update_install')).toHaveLength(0);
  });

  it('a news note for the running version is shown once; another version is dropped', async () => {
    localStorage.setItem(UPDATE_NEWS_KEY, JSON.stringify({ version: '1.2.0', title: 'Faster', changes: [] }));
    startUpdateChecks();
    await flush();
    expect(updateStore.get().news?.title).toBe('Faster');
    expect(localStorage.getItem(UPDATE_NEWS_KEY)).toBeNull();
    resetUpdateStore();
    localStorage.setItem(UPDATE_NEWS_KEY, JSON.stringify({ version: '1.1.0', title: 'Old', changes: [] }));
    startUpdateChecks();
    await flush();
    expect(updateStore.get().news).toBeNull();
    expect(localStorage.getItem(UPDATE_NEWS_KEY)).toBeNull();
  });

  it('openPage defaults to the download page and keeps a failure as the error', async () => {
    ipc.handle('update_open_page', () => Promise.reject('Only updates.molvek.invalid pages can be opened.'));
    await updateStore.openPage();
    expect(ipc.callsOf('update_open_page')[0].args).toEqual({ url: 'https://updates.molvek.invalid/download' });
    expect(updateStore.get().error).toBe('Only updates.molvek.invalid pages can be opened.');
  });

  it('percent and megabytes', () => {
    expect(percent({ type: 'downloading', done: 10, total: 0 })).toBeUndefined();
    expect(percent({ type: 'downloading', done: 10, total: null })).toBeUndefined();
    expect(percent({ type: 'downloading', done: 30, total: 20 })).toBe(100);
    expect(percent({ type: 'installing' })).toBeUndefined();
    expect(megabytes(10_485_760)).toBe('10.0');
  });
});
