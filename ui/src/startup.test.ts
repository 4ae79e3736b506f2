import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installIpcDouble, type IpcDouble } from './ipc/testing/ipcDouble';
import { installMatchMedia } from './test/media';
import './test/render';

const root = document.documentElement;
let ipc: IpcDouble | undefined;
let mountPoint: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.style.cssText = '';
  mountPoint = document.createElement('div');
  mountPoint.id = 'root';
  document.body.appendChild(mountPoint);
});
afterEach(() => {
  render(null, mountPoint);
  mountPoint.remove();
  ipc?.uninstall();
  ipc = undefined;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// The stores read storage when their modules load, so the app is loaded afresh each time;
// time is faked only once the (slow, under load) import is done.
async function startApp() {
  vi.resetModules();
  const { start } = await import('./startup');
  vi.useFakeTimers();
  start(mountPoint);
}

// The whole page's modules load afresh in each test: on a busy machine that alone takes seconds.
describe('start-up', { timeout: 60_000 }, () => {
  it('applies theme and appearance, syncs the tray, then loads and stores the workspace', async () => {
    localStorage.setItem('molvek:theme', 'dark');
    localStorage.setItem('molvek:appearance', JSON.stringify({ scale: 1.1, codeSize: 14 }));
    localStorage.setItem('molvek:closeToTray', 'off');
    installMatchMedia();
    const seenAtLoad: Record<string, string | null> = {};
    ipc = installIpcDouble({
      webview_set_zoom: () => null,
      tray_set_close_to_tray: () => null,
      tray_available: () => true,
      webview_reload_reason: () => null,
      load_workspace: () => {
        seenAtLoad.theme = root.getAttribute('data-theme');
        seenAtLoad.codeSize = root.style.getPropertyValue('--code-size');
        return null;
      },
      save_workspace: () => null,
    });
    await startApp();
    await vi.advanceTimersByTimeAsync(0);
    // Once loaded, the root's approval dialog subscribes to the MCP status, and the core hears that
    // an autosave is waiting (quitting then writes it first).
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['webview_set_zoom', 'tray_set_close_to_tray', 'tray_available', 'crash_consent', 'webview_reload_reason', 'load_workspace', 'crash_list', 'service_base', 'mcp_subscribe', 'tray_set_unsaved']);
    expect(ipc.calls[0].args).toEqual({ zoom: 1.1 });
    expect(seenAtLoad).toEqual({ theme: 'dark', codeSize: '14px' });
    expect(mountPoint.querySelector('.app .topbar')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(400);
    expect(ipc.callsOf('save_workspace')).toHaveLength(1);
  });

  it('asks for the stored workspace before the root is drawn, once', async () => {
    installMatchMedia();
    ipc = installIpcDouble({ webview_set_zoom: () => null, tray_available: () => true, load_workspace: () => null, save_workspace: () => null });
    vi.resetModules();
    const { start } = await import('./startup');
    vi.useFakeTimers();
    start(mountPoint);
    // Asked in the same turn as the first draw, before any effect of the root has run.
    expect(ipc.callsOf('load_workspace')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(mountPoint.querySelector('.app .topbar')).not.toBeNull();
    expect(ipc.callsOf('load_workspace')).toHaveLength(1);
  });

  it('outside the shell draws the default workspace under the banner and calls nothing', async () => {
    installMatchMedia({ '(prefers-color-scheme: dark)': true });
    await startApp();
    await vi.advanceTimersByTimeAsync(1000);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(mountPoint.querySelector('.banner')?.textContent).toMatch(/^Could not read saved workspace \(/);
  });

  it('guards the context menu from the start', async () => {
    installMatchMedia();
    await startApp();
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });
});
