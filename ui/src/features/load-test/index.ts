// What other features may use of the load-test front end.
import { lazyComponent } from '../../ui-kit/lazy';
import type { LoadTestDialogProps } from './LoadTestDialog';
export type { LoadTestDialogProps } from './LoadTestDialog';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const LoadTestDialog = lazyComponent<LoadTestDialogProps>(() => import('./LoadTestDialog').then((m) => m.LoadTestDialog));
