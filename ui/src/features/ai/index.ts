export { AiRequestDialog, type AiRequestDialogProps } from './AiRequestDialog';
export { createAiRequestStore, type AiCalls, type AiRequestStore } from './store';
export { generatedRequest } from './generated';
