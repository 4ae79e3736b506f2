// What other features may use of the mock server's front end.
export { ExamplesEditor, StatusPill, type ExamplesEditorProps } from './ExamplesEditor';
export { MockDialog, type MockDialogProps } from './MockDialog';
