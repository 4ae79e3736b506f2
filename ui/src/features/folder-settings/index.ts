export { FolderSettingsDialog, sectionTabs, type FolderSettingsDialogProps, type FolderSection, type ContractState } from './FolderSettingsDialog';
