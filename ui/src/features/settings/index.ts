export { SettingsDialog, SettingsButton, SECTIONS, trayHint, type SettingsDialogProps, type SettingsSection } from './SettingsDialog';
export { parseTimeout, checkedWhen, systemName } from './timeout';
export { idleStores, updateOffered, type GeneralStores, type UpdateState } from './seams';
