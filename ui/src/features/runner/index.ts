// What other features may use of the runner panel.
export { RunnerDialog, type RunnerDialogProps } from './RunnerDialog';
