export { FolderSettingsDialog, sectionTabs, type FolderSettingsDialogProps, type FolderSection, type AuthPane, type ContractState } from './FolderSettingsDialog';
