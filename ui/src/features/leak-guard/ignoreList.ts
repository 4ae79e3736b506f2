// The values the user said are not secrets, by finding id. An id depends on the value alone,
// so one ignore silences that value in every collection, every place and in free text, across
// restarts. Ids are only ever added.
import { readKey, writeKey } from '../../state/storage';
import type { Finding } from './findings';

export const IGNORED_KEY = 'molvek.leakGuard.ignored';

/** The ignored ids; a missing or unreadable entry is an empty list. */
export function ignoredIds(): Set<string> {
  const text = readKey(IGNORED_KEY);
  if (text === null) return new Set();
  try {
    const list: unknown = JSON.parse(text);
    return new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

/** Adds an id to the stored list; a failed write is ignored. */
export function ignoreId(id: string): void {
  const ids = ignoredIds();
  if (ids.has(id)) return;
  ids.add(id);
  writeKey(IGNORED_KEY, JSON.stringify([...ids]));
}

/** The findings whose ids are not on the ignore list. */
export function dropIgnored<F extends Finding>(findings: F[]): F[] {
  const ids = ignoredIds();
  return ids.size === 0 ? findings : findings.filter((f) => !ids.has(f.id));
}
