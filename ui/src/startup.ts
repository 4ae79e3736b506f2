// What runs when the page's script loads, in order, before the root view is drawn.
import { h, render } from 'preact';
import { AppErrorBoundary, installCrashHooks } from './features/crash';
import { AppRoot } from './frame/AppRoot';
import { closeToTrayStore } from './frame/closeToTray';
import { installContextMenuGuard } from './frame/contextMenu';
import { applyAppearance } from './frame/theme/appearance';
import { initTheme } from './frame/theme/theme';

export function start(root: HTMLElement): void {
  initTheme();
  applyAppearance();
  void closeToTrayStore.sync();
  installContextMenuGuard(document);
  void installCrashHooks();
  render(h(AppErrorBoundary, {}, h(AppRoot, {})), root);
}
