// The console's pure rules: which entries count as failed and which the filter lists, the
// texts of a row, and the stored panel height.
import type { RequestLogEntry } from '../../state/requestLog';
import { readKey, writeKey } from '../../state/storage';
import { durationText as networkDuration } from '../network';
import { statusClass } from '../response-viewer';

export const HEIGHT_KEY = 'molvek.consoleHeight';
export const HEIGHT_DEFAULT = 300;
const HEIGHT_MIN = 120;
const HEIGHT_MAX = 2000;

export function entryFailed(e: Pick<RequestLogEntry, 'error' | 'status'>): boolean {
  return e.error !== null || (e.status !== null && e.status >= 400);
}

/** Errors-only keeps failed entries; the filter text looks in method, URL, name and status. */
export function entryListed(e: RequestLogEntry, filter: string, errorsOnly: boolean): boolean {
  if (errorsOnly && !entryFailed(e)) return false;
  const needle = filter.trim().toLowerCase();
  if (needle === '') return true;
  return [e.method, e.url, e.name, e.status === null ? '' : String(e.status)].join(' ').toLowerCase().includes(needle);
}

export function countText(n: number): string {
  return `${n} ${n === 1 ? 'request' : 'requests'}`;
}

/** Seconds from 1,000 ms (one decimal from 10,000), whole ms from 100, else one or two decimals. */
export function durationText(ms: number | null): string {
  return ms === null ? '' : networkDuration(ms);
}

/** The status column: "ERR" for an error, the status otherwise, and its colour. */
export function statusCell(e: Pick<RequestLogEntry, 'error' | 'status'>): { text: string; tone: ReturnType<typeof statusClass> } {
  if (e.error !== null) return { text: 'ERR', tone: 'fail' };
  if (e.status === null) return { text: '', tone: 'fail' };
  return { text: String(e.status), tone: statusClass(e.status) };
}

export function timeOfDay(at: number): string {
  return new Date(at).toLocaleTimeString([], { hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** The stored height when it is a whole number of pixels from 120 to 2000, else 300. */
export function storedHeight(): number {
  const text = readKey(HEIGHT_KEY);
  if (text === null || !/^\s*\d+(\.\d+)?\s*$/.test(text)) return HEIGHT_DEFAULT;
  const n = Number(text);
  return n >= HEIGHT_MIN && n <= HEIGHT_MAX ? Math.round(n) : HEIGHT_DEFAULT;
}

export function storeHeight(px: number): void {
  writeKey(HEIGHT_KEY, String(Math.round(px)));
}

/** The height while dragging: at least 120, at most the window's height less 160. */
export function draggedHeight(startHeight: number, startY: number, y: number, windowHeight: number): number {
  return Math.min(windowHeight - 160, Math.max(HEIGHT_MIN, startHeight + startY - y));
}
