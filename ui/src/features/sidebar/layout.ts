// What the sidebar keeps across starts: its width and which rows are collapsed. Both are read
// defensively; anything unreadable gives the default.
import { readKey, removeKey, writeKey } from '../../state/storage';
import type { Collapsed } from './treeRows';

export const WIDTH_KEY = 'molvek:sidebar-width';
export const COLLAPSED_KEY = 'molvek.sidebar.collapsed';
export const DEFAULT_WIDTH = 270;
const MIN_WIDTH = 200;
const MAX_WIDTH = 520;
/** Room the work area keeps beside the sidebar. */
const WORK_ROOM = 560;

/** A width set while the window is `windowWidth` wide, in whole pixels. */
export function clampWidth(w: number, windowWidth: number): number {
  return Math.round(Math.max(MIN_WIDTH, Math.min(w, MAX_WIDTH, windowWidth - WORK_ROOM)));
}

/** The width at start: the stored one within 200..520 whatever the window, else 270. */
export function storedWidth(text: string | null = readKey(WIDTH_KEY)): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_WIDTH;
  return Math.round(Math.max(MIN_WIDTH, Math.min(n, MAX_WIDTH)));
}

export function storeWidth(w: number): void {
  writeKey(WIDTH_KEY, String(w));
}

export function resetWidth(): number {
  removeKey(WIDTH_KEY);
  return DEFAULT_WIDTH;
}

/** The collapsed map; only boolean members of a JSON object count. */
export function storedCollapsed(text: string | null = readKey(COLLAPSED_KEY)): Collapsed {
  if (text === null) return {};
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: Collapsed = {};
    for (const [k, x] of Object.entries(v)) if (typeof x === 'boolean') out[k] = x;
    return out;
  } catch {
    return {};
  }
}

export function storeCollapsed(map: Collapsed): void {
  writeKey(COLLAPSED_KEY, JSON.stringify(map));
}

/** The keyboard step of the resize handle, or null for a key it does not take. */
export function widthStep(key: string, shift: boolean): number | null {
  const step = shift ? 48 : 16;
  return key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : null;
}
