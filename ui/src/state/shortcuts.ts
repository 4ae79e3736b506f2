// The keyboard shortcuts of the root, as a pure match of a key press.
import { useEffect, useRef } from 'preact/hooks';

export type ShortcutAction = 'send' | 'save' | 'newTab' | 'closeTab' | 'console' | 'nextTab' | 'previousTab';

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * Ctrl or ⌘ is needed (either, on every platform). With Alt, the physical C key toggles the
 * console whatever the layout makes of it; otherwise the character decides, letters in lower
 * case only, so Shift turns S, T and W off while Enter still sends. Ctrl+Tab and Ctrl+Shift+Tab
 * go to the next and the previous tab, as in a browser.
 */
export function matchShortcut(e: KeyPress): ShortcutAction | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  if (e.altKey && e.code === 'KeyC') return 'console';
  // By position too: with Shift the toolkit may name the key otherwise (GTK's ISO_Left_Tab).
  if ((e.key === 'Tab' || e.code === 'Tab') && e.ctrlKey && !e.altKey) return e.shiftKey ? 'previousTab' : 'nextTab';
  switch (e.key) {
    case 'Enter':
      return 'send';
    case 's':
      return 'save';
    case 't':
      return 'newTab';
    case 'w':
      return 'closeTab';
    default:
      return null;
  }
}

export function isApple(platform: string = navigator.platform): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

/** Ctrl+, (⌘+, on Apple platforms) with neither Alt nor Shift. */
export function isSettingsShortcut(e: KeyPress, platform: string = navigator.platform): boolean {
  if (e.key !== ',' || e.altKey || e.shiftKey) return false;
  return isApple(platform) ? e.metaKey : e.ctrlKey;
}

export function settingsShortcutText(platform: string = navigator.platform): string {
  return isApple(platform) ? '⌘,' : 'Ctrl+,';
}

export type ShortcutHandlers = Record<ShortcutAction, () => void> & { settings(): void };

/**
 * One key-down listener on the window, installed once, calling the handlers of the latest
 * render. It does not look at the focused element; a key an open confirmation already took
 * (default prevented) is left alone.
 */
export function useShortcuts(handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (isSettingsShortcut(e)) {
        e.preventDefault();
        latest.current.settings();
        return;
      }
      const action = matchShortcut(e);
      if (!action) return;
      e.preventDefault();
      latest.current[action]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
