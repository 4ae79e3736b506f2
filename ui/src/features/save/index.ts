// What other parts of the page use of saving.
export { SaveDialog, type SaveDialogProps } from './SaveDialog';
export { SaveProblemsBanner, type SaveProblemsBannerProps } from './SaveProblemsBanner';
export {
  afterFailedSave,
  afterSave,
  createSaveProblems,
  notSavedNames,
  NO_PROBLEMS,
  type SaveProblems,
  type SaveProblemsStore,
} from './saveProblems';
export { FolderConflictBanner, type FolderConflictBannerProps, type FolderConflictItem } from './FolderConflictBanner';
