// What other parts of the page use of the import feature.
export { ImportDialog, type ImportDialogProps } from './ImportDialog';
export { CurlImportDialog, type CurlImportDialogProps } from './CurlImportDialog';
export { counted, summaryText } from './preview';
