// What runs when the page's script loads, in order, before the root view is drawn.
import { h, render } from 'preact';
import { AppErrorBoundary, installCrashHooks } from './features/crash';
import { AppRoot } from './frame/AppRoot';
import { closeToTrayStore } from './frame/closeToTray';
import { installContextMenuGuard } from './frame/contextMenu';
import { applyAppearance } from './frame/theme/appearance';
import { initTheme } from './frame/theme/theme';
import { loadWorkspace, type LoadResult } from './state/load';
import { watchReload } from './state/reload';

export function start(root: HTMLElement): void {
  initTheme();
  applyAppearance();
  void closeToTrayStore.sync();
  installContextMenuGuard(document);
  void installCrashHooks();
  // Asked for before the first draw, the stored workspace is often in by the time the root
  // mounts, so the first frame on the screen is the working window. A root mounted again after
  // a crash reads the store afresh: the early answer is handed out once.
  watchReload();
  let initial: Promise<LoadResult> | undefined = loadWorkspace();
  const takeInitialLoad = () => {
    const taken = initial;
    initial = undefined;
    return taken;
  };
  render(h(AppErrorBoundary, {}, h(AppRoot, { takeInitialLoad })), root);
}
