// The desktop shell's own operations that the page may call (its permission list), apart
// from the program's commands.
import { invoke } from './invoke';

/** Sets the web view's zoom: the interface size. */
export function setWebviewZoom(zoom: number): Promise<unknown> {
  return invoke('webview_set_zoom', { zoom });
}
