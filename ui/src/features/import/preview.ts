// The texts of the import dialog: its sources, the names of what a result came from, and the
// counted summary of a preview.
import type { ImportResult } from '../../ipc/commands';

export interface ImportSourceChoice {
  id: 'postman' | 'insomnia' | 'bruno' | 'hoppscotch';
  label: string;
  hint: string;
  extensions: string[];
  folder: boolean;
}

export const SOURCES: ImportSourceChoice[] = [
  { id: 'postman', label: 'Postman', hint: 'Collection v2.0 / v2.1 JSON', extensions: ['json'], folder: false },
  { id: 'insomnia', label: 'Insomnia', hint: 'Export v4 (JSON/YAML) or v5 YAML', extensions: ['json', 'yaml', 'yml'], folder: false },
  { id: 'bruno', label: 'Bruno', hint: 'Folder, .bru file or JSON export', extensions: ['bru', 'json'], folder: true },
  { id: 'hoppscotch', label: 'Hoppscotch', hint: 'REST or GraphQL collection JSON', extensions: ['json'], folder: false },
];

const ALL_EXTENSIONS = ['json', 'yaml', 'yml', 'bru', 'http', 'rest', 'txt'];

export const SOURCE_NAMES: Record<string, string> = {
  postman: 'Postman',
  insomnia: 'Insomnia',
  bruno: 'Bruno',
  hoppscotch: 'Hoppscotch',
  openApi: 'OpenAPI',
  http: '.http file',
  curl: 'cURL',
};

export function sourceChoice(id: string | null | undefined): ImportSourceChoice | undefined {
  return SOURCES.find((s) => s.id === id);
}

/** The file dialog's filters: the picked source's, else every collection extension; then all files. */
export function fileFilters(picked: ImportSourceChoice | undefined): { name: string; extensions: string[] }[] {
  const first = picked ? { name: picked.label, extensions: picked.extensions } : { name: 'Collections', extensions: ALL_EXTENSIONS };
  return [first, { name: 'All files', extensions: ['*'] }];
}

/** "1 request", "0 requests", "2 folders". */
export function counted(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

/** The bold head of the summary: "2 of 3 requests" when whole items were left out, else "2 requests". */
export function readyCount(result: ImportResult): string {
  const requests = result.collection.requests.length;
  const skipped = result.notes.filter((n) => !n.imported).length;
  return skipped > 0 ? `${requests} of ${counted(requests + skipped, 'request')}` : counted(requests, 'request');
}

/** What follows the bold head: " ready", the source, the counted folders and environments. */
export function summaryTail(result: ImportResult): string {
  let text = ' ready';
  if (result.source) text += ` from ${SOURCE_NAMES[result.source] ?? result.source}`;
  const folders = result.collection.folders?.length ?? 0;
  if (folders > 0) text += ` · ${counted(folders, 'folder')}`;
  if (result.environments.length > 0) text += ` · ${counted(result.environments.length, 'environment')}`;
  return text;
}

export function summaryText(result: ImportResult): string {
  return readyCount(result) + summaryTail(result);
}

/** The heading under which importers list a request's lost parts in its description. */
export const NOT_CARRIED_HEADING = '**Not carried over by the import**';
// The note the import adds for each file field it carried over: the file is sent, nothing is lost.
const FILE_FIELD_NOTE = /^form field ".*" sends the local file /;

export interface PreviewNotes {
  /** What was dropped, or whole items left out. */
  lost: ImportResult['notes'];
  /** File fields that were carried over and read a local file when sent. */
  files: ImportResult['notes'];
  /** Whether some request's description lists what it lost. */
  inDescriptions: boolean;
}

export function previewNotes(result: ImportResult): PreviewNotes {
  const files = result.notes.filter((n) => FILE_FIELD_NOTE.test(n.reason));
  const lost = result.notes.filter((n) => !FILE_FIELD_NOTE.test(n.reason));
  const inDescriptions = result.collection.requests.some((r) => (r.description ?? '').includes(NOT_CARRIED_HEADING));
  return { lost, files, inDescriptions };
}
