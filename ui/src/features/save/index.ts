// What other parts of the page use of saving.
export { SaveDialog, type SaveDialogProps } from './SaveDialog';
