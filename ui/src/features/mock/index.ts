// What other features may use of the mock server's front end.
import { lazyComponent } from '../../ui-kit/lazy';
import type { MockDialogProps } from './MockDialog';
export { ExamplesEditor, StatusPill, type ExamplesEditorProps } from './ExamplesEditor';
export type { MockDialogProps } from './MockDialog';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const MockDialog = lazyComponent<MockDialogProps>(() => import('./MockDialog').then((m) => m.MockDialog));
