// Whether closing the main window hides it to the tray, and whether a tray exists.
import { api, inShell } from '../ipc';
import { readKey, writeKey } from '../state/storage';
import { createStore } from '../state/store';

export const CLOSE_TO_TRAY_KEY = 'molvek:closeToTray';

export interface CloseToTray {
  closeToTray: boolean;
  available: boolean;
}

const store = createStore<CloseToTray>({ closeToTray: readKey(CLOSE_TO_TRAY_KEY) !== 'off', available: true });

export const closeToTrayStore = {
  get: (): CloseToTray => store.get(),
  /** Start-up: tells the core a stored "off" and asks whether a tray exists (both only inside the shell). */
  async sync(): Promise<void> {
    if (!inShell()) return;
    if (!store.get().closeToTray) api.traySetCloseToTray(false).catch(() => {});
    try {
      const available = (await api.trayAvailable()) === true;
      store.set((s) => ({ ...s, available }));
    } catch {
      // Keep the assumption that a tray exists.
    }
  },
  set(closeToTray: boolean): void {
    writeKey(CLOSE_TO_TRAY_KEY, closeToTray ? 'on' : 'off');
    store.set((s) => ({ ...s, closeToTray }));
    if (inShell()) api.traySetCloseToTray(closeToTray).catch(() => {});
  },
};

export function useCloseToTray(): CloseToTray {
  return store.state.value;
}
