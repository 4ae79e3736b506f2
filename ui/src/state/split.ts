// The request editor's share of the split's height, in percent, kept in local storage.
import { readKey, removeKey, writeKey } from './storage';

export const SPLIT_KEY = 'molvek.editorSplit';
export const SPLIT_DEFAULT = 45;
/** Until the user moves the handle: 45 %, but in a short window room for the URL bar, the tabs
 *  and about eight body lines while the response keeps 170 px. */
export const DEFAULT_EDITOR_SIZE = `max(${SPLIT_DEFAULT}%, min(300px, 100% - 170px))`;

/** The stored share when it is a number from 10 to 90, else null: the default. */
export function storedSplit(): number | null {
  const text = readKey(SPLIT_KEY);
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= 10 && n <= 90 ? n : null;
}

export function storeSplit(percent: number | null): void {
  if (percent === null) removeKey(SPLIT_KEY);
  else writeKey(SPLIT_KEY, percent.toFixed(1));
}

/** The editor keeps at least 120 px and the response 90 px, and neither bound crosses 50. */
export function splitBounds(height: number): { lower: number; upper: number } {
  return { lower: Math.min(50, (120 / height) * 100), upper: Math.max(50, 100 - (90 / height) * 100) };
}

/** Clamped into the bounds of a container that high; without a measurable height, as it comes. */
export function clampSplit(percent: number, height: number): number {
  if (!(height > 0)) return percent;
  const { lower, upper } = splitBounds(height);
  return Math.min(upper, Math.max(lower, percent));
}
