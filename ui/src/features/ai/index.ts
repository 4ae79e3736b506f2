import { lazyComponent } from '../../ui-kit/lazy';
import type { AiRequestDialogProps } from './AiRequestDialog';
export type { AiRequestDialogProps } from './AiRequestDialog';
export { createAiRequestStore, type AiCalls, type AiRequestStore } from './store';
export { generatedRequest } from './generated';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const AiRequestDialog = lazyComponent<AiRequestDialogProps>(() => import('./AiRequestDialog').then((m) => m.AiRequestDialog));
