// What other parts of the page use of the import feature.
import { lazyComponent } from '../../ui-kit/lazy';
import type { ImportDialogProps } from './ImportDialog';
import type { CurlImportDialogProps } from './CurlImportDialog';
export type { ImportDialogProps } from './ImportDialog';
export type { CurlImportDialogProps } from './CurlImportDialog';
export { counted, summaryText } from './preview';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const ImportDialog = lazyComponent<ImportDialogProps>(() => import('./ImportDialog').then((m) => m.ImportDialog));
export const CurlImportDialog = lazyComponent<CurlImportDialogProps>(() => import('./CurlImportDialog').then((m) => m.CurlImportDialog));
