import { lazyComponent } from '../../ui-kit/lazy';
import type { DocsDialogProps } from './DocsDialog';
export type { DocsDialogProps, DocsScope } from './DocsDialog';
export { DescriptionEditor, type DescriptionEditorProps } from './DescriptionEditor';
export { renderDescription } from './renderDescription';
export { docsFileName } from './docsFileName';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const DocsDialog = lazyComponent<DocsDialogProps>(() => import('./DocsDialog').then((m) => m.DocsDialog));
