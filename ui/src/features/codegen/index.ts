export { CodeDialog, leakWarning, TARGET_KEY, type CodeDialogProps } from './CodeDialog';
