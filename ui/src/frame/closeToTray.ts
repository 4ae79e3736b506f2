// Whether closing the main window hides it to the tray, and whether a tray exists.
import { api, inShell } from '../ipc';
import { notify, useListeners, type Listener } from '../state/listeners';
import { readKey, writeKey } from '../state/storage';

export const CLOSE_TO_TRAY_KEY = 'molvek:closeToTray';

export interface CloseToTray {
  closeToTray: boolean;
  available: boolean;
}

const listeners = new Set<Listener>();
let state: CloseToTray = { closeToTray: readKey(CLOSE_TO_TRAY_KEY) !== 'off', available: true };

function update(next: CloseToTray): void {
  state = next;
  notify(listeners);
}

export const closeToTrayStore = {
  get: (): CloseToTray => state,
  /** Start-up: tells the core a stored "off" and asks whether a tray exists (both only inside the shell). */
  async sync(): Promise<void> {
    if (!inShell()) return;
    if (!state.closeToTray) api.traySetCloseToTray(false).catch(() => {});
    try {
      update({ ...state, available: (await api.trayAvailable()) === true });
    } catch {
      // Keep the assumption that a tray exists.
    }
  },
  set(closeToTray: boolean): void {
    writeKey(CLOSE_TO_TRAY_KEY, closeToTray ? 'on' : 'off');
    update({ ...state, closeToTray });
    if (inShell()) api.traySetCloseToTray(closeToTray).catch(() => {});
  },
};

export function useCloseToTray(): CloseToTray {
  useListeners(listeners);
  return state;
}
