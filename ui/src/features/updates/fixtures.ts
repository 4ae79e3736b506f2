import type { UpdateInfo } from '../../ipc/commands';

/** A release as update_check answers it. */
export function release(version: string, more: Partial<UpdateInfo> = {}): UpdateInfo {
  return {
    current: '1.0.9', version, date: null, title: null, notes: null, changes: [], download: 'https://updates.molvek.invalid/download',
    installable: true, bundle: 'appimage', ...more,
  };
}
