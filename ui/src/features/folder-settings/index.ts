export { FolderSettingsDialog, sectionTabs, type FolderSettingsDialogProps, type FolderSection, type AuthPane, type ContractPane } from './FolderSettingsDialog';
