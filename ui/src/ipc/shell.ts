// The desktop shell's own operations that the page may call (its permission list), apart
// from the program's commands.
import { invoke } from './invoke';

/** Sets the web view's zoom: the interface size. */
export function setWebviewZoom(zoom: number): Promise<unknown> {
  return invoke('webview_set_zoom', { zoom });
}

/** The native open dialog for one file (not a folder): its path, or null when cancelled. */
export async function chooseFile(title?: string): Promise<string | null> {
  const path = await invoke('dialog_open', { multiple: false, directory: false, ...(title ? { title } : {}) });
  return typeof path === 'string' ? path : null;
}

/** Puts a text on the system clipboard. */
export function writeClipboard(text: string): Promise<unknown> {
  return invoke('clipboard_write_text', { text });
}
