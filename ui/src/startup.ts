// What runs when the page's script loads, in order, before the root view is drawn.
import { h, render } from 'preact';
import { AppRoot } from './app/AppRoot';
import { closeToTrayStore } from './app/closeToTray';
import { installContextMenuGuard } from './app/contextMenu';
import { applyAppearance } from './theme/appearance';
import { initTheme } from './theme/theme';

export function start(root: HTMLElement): void {
  initTheme();
  applyAppearance();
  void closeToTrayStore.sync();
  installContextMenuGuard(document);
  render(h(AppRoot, {}), root);
}
