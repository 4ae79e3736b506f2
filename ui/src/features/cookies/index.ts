// What other features may use of the cookie panel.
export { CookiesDialog, type CookiesDialogProps } from './CookiesDialog';
