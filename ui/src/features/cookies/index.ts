// What other features may use of the cookie panel.
import { lazyComponent } from '../../ui-kit/lazy';
import type { CookiesDialogProps } from './CookiesDialog';
export type { CookiesDialogProps } from './CookiesDialog';

// Drawn only in its panel: a chunk of its own, loaded when the panel first opens.
export const CookiesDialog = lazyComponent<CookiesDialogProps>(() => import('./CookiesDialog').then((m) => m.CookiesDialog));
