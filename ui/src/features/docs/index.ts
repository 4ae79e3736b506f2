export { DocsDialog, type DocsDialogProps, type DocsScope } from './DocsDialog';
export { DescriptionEditor, type DescriptionEditorProps } from './DescriptionEditor';
export { renderDescription } from './renderDescription';
export { docsFileName } from './docsFileName';
