// The desktop shell's own operations that the page may call (its permission list), apart
// from the program's commands.
import { bridge } from './bridge';
import { listen } from './channel';
import type { FileFilter, MessageKind, ReloadReason } from './commands';
import { call } from './invoke';
export type { FileFilter, MessageKind, ReloadReason };

/**
 * Tells the shell that the page let go of a large answer. The web engine otherwise collects only
 * as the page allocates again, so an idle page would keep closed tabs' bodies for good.
 */
export function collectSoon(): void {
  bridge()?.collectSoon?.();
}

/** Sets the web view's zoom: the interface size. */
export function setWebviewZoom(zoom: number): Promise<unknown> {
  return call('webview_set_zoom', { zoom });
}

/**
 * Why the shell loaded this page again after its web process ended ("crashed", "memory",
 * "terminated"), or null for an ordinary start. The shell tells it once.
 */
export function reloadReason(): Promise<ReloadReason | null> {
  return call('webview_reload_reason', {});
}

/** The program's version text. */
export function appVersion(): Promise<string> {
  return call('app_version', {});
}

/** Opens the folder holding a path in the file manager. */
export function revealPath(path: string): Promise<null> {
  return call('opener_reveal_path', { path });
}

/**
 * The native open dialog for one file (not a folder), optionally starting at `defaultPath` and
 * offering named extension filters: its path, or null when cancelled.
 */
export async function chooseFile(
  title?: string,
  more: { defaultPath?: string; filters?: FileFilter[] } = {},
): Promise<string | null> {
  const path = await call('dialog_open', { multiple: false, directory: false, ...(title ? { title } : {}), ...more });
  return typeof path === 'string' ? path : null;
}

/** The native open dialog for several files: their paths, none when cancelled. */
export async function chooseFiles(title: string, filters: FileFilter[] = []): Promise<string[]> {
  const paths = await call('dialog_open', { title, multiple: true, directory: false, filters });
  if (typeof paths === 'string') return [paths];
  return Array.isArray(paths) ? paths.filter((x): x is string => typeof x === 'string') : [];
}

/** One native drag-and-drop event of the window: paths are those of a drop from the desktop. */
export interface DragDropEvent {
  kind: 'enter' | 'over' | 'leave' | 'drop';
  paths: string[];
}

/** The window's native drag-and-drop events until the returned function is called. */
export function dragDropEvents(handler: (event: DragDropEvent) => void): () => void {
  return listen<DragDropEvent>('drag-drop', handler);
}

/** Puts a text on the system clipboard. */
export function writeClipboard(text: string): Promise<unknown> {
  return call('clipboard_write_text', { text });
}

/** The native Yes/No question: true for Yes. Outside the shell it rejects like any call. */
export async function ask(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return (await call('dialog_message', { message, buttons: 'yesNo', ...options })) === true;
}

/** The native message box with an OK button. */
export async function showMessage(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<void> {
  await call('dialog_message', { message, buttons: 'ok', ...options });
}

/** The native folder picker: the chosen folder, or null when cancelled. */
export async function chooseFolder(title: string): Promise<string | null> {
  const path = await call('dialog_open', { title, directory: true, multiple: false });
  return typeof path === 'string' ? path : null;
}

/** The native save picker: the chosen path, or null when cancelled. */
export async function chooseSavePath(
  title: string,
  defaultPath: string,
  filters: FileFilter[],
): Promise<string | null> {
  const path = await call('dialog_save', { title, defaultPath, filters });
  return typeof path === 'string' ? path : null;
}

/** Asks the desktop to open a URL in the application registered for its scheme. */
export function openUrl(url: string): Promise<unknown> {
  return call('opener_open_url', { url });
}
