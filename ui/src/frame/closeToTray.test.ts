import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from '../ipc/testing/ipcDouble';

async function loadStore() {
  vi.resetModules();
  return (await import('./closeToTray')).closeToTrayStore;
}

let ipc: IpcDouble | undefined;
beforeEach(() => localStorage.clear());
afterEach(() => {
  ipc?.uninstall();
  ipc = undefined;
});

describe('close-to-tray store', () => {
  it.each([
    ['absent', null, true],
    ['"off"', 'off', false],
    ['"on"', 'on', true],
    ['anything else', 'maybe', true],
  ])('starts %s as closeToTray %s', async (_n, stored, on) => {
    if (stored !== null) localStorage.setItem('molvek:closeToTray', stored);
    expect((await loadStore()).get()).toEqual({ closeToTray: on, available: true });
  });

  it('tells the core a stored "off" and keeps the tray answer', async () => {
    localStorage.setItem('molvek:closeToTray', 'off');
    ipc = installIpcDouble({ tray_set_close_to_tray: () => Promise.reject('no window'), tray_available: () => false });
    const store = await loadStore();
    await store.sync();
    expect(ipc.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['tray_set_close_to_tray', { enabled: false }],
      ['tray_available', {}],
    ]);
    expect(store.get()).toEqual({ closeToTray: false, available: false });
  });

  it('sends nothing at start when the stored choice is on', async () => {
    ipc = installIpcDouble({ tray_available: () => true });
    await (await loadStore()).sync();
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['tray_available']);
  });

  it('does nothing at start outside the shell', async () => {
    const store = await loadStore();
    await store.sync();
    expect(store.get().available).toBe(true);
  });

  it('stores and sends a new choice, ignoring a failure', async () => {
    ipc = installIpcDouble({ tray_set_close_to_tray: () => Promise.reject('gone') });
    const store = await loadStore();
    store.set(false);
    expect(localStorage.getItem('molvek:closeToTray')).toBe('off');
    store.set(true);
    expect(localStorage.getItem('molvek:closeToTray')).toBe('on');
    expect(ipc.callsOf('tray_set_close_to_tray').map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }]);
    expect(store.get().closeToTray).toBe(true);
  });
});
