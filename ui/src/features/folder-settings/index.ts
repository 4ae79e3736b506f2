export { FolderSettingsDialog, sectionTabs, type FolderSettingsDialogProps, type FolderSection, type ContractPane } from './FolderSettingsDialog';
