// What other features may use of the load-test front end.
export { LoadTestDialog, type LoadTestDialogProps } from './LoadTestDialog';
