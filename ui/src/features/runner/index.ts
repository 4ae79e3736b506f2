// What other features may use of the runner panel.
import { lazyComponent } from '../../ui-kit/lazy';
import type { RunnerDialogProps } from './RunnerDialog';
export type { RunnerDialogProps } from './RunnerDialog';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const RunnerDialog = lazyComponent<RunnerDialogProps>(() => import('./RunnerDialog').then((m) => m.RunnerDialog));
