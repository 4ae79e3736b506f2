// The check for literal secrets before a collection leaves the program (saved for git,
// exported). The scanner's own review dialog is not part of this page yet, so findings and
// a failed scan are both put to the user as a native question.
import { api, ask, errorText } from '../ipc';
import type { Collection } from '../model/types';
import { readKey } from './storage';

const IGNORED_KEY = 'molvek.leakGuard.ignored';

/** The findings whose value the user has not marked as "not a secret". */
export function dropIgnored<T extends { id?: unknown }>(findings: T[]): T[] {
  let ignored: unknown = [];
  try {
    ignored = JSON.parse(readKey(IGNORED_KEY) ?? '[]');
  } catch {
    ignored = [];
  }
  const ids = new Set(Array.isArray(ignored) ? ignored : []);
  return Array.isArray(findings) ? findings.filter((f) => !ids.has(f.id)) : [];
}

export interface LeakGuardAsk {
  kind: 'git' | 'export' | 'docs';
  title: string;
  /** Where the secrets would end up, as in "in the .http file". */
  place: string;
  /** The button that goes on regardless, as in "Export anyway". */
  anyway: string;
  /** What the docs page shows, for the "docs" scan. */
  docs?: { hideSecrets: boolean; includeExamples: boolean };
}

export interface TextGuardOptions {
  title: string;
  /** Where the secrets would end up, as in "in the copied command". */
  when: string;
  continueLabel: string;
}

/**
 * True to go on with a text that leaves the program (a copied command): at once when the scan
 * finds nothing or fails (logged), else when the user agrees.
 */
export async function textLeakGuard(text: string, g: TextGuardOptions): Promise<boolean> {
  let n = 0;
  try {
    const findings = await api.leaksScanText(text);
    n = Array.isArray(findings) ? dropIgnored(findings as { id?: unknown }[]).length : 0;
  } catch (e) {
    console.error('leak scan failed', e);
  }
  if (n === 0) return true;
  try {
    return await ask(`${n} secret${n === 1 ? '' : 's'} would leak ${g.when}. ${g.continueLabel}?`, { title: g.title, kind: 'warning' });
  } catch {
    return false;
  }
}

/**
 * The collection to go on with, or null when the user stops. A scan that fails is not taken
 * for "no findings": the user is told the collection could not be checked, and why.
 */
export async function leakGuard(collection: Collection, g: LeakGuardAsk): Promise<Collection | null> {
  let question: string;
  try {
    const findings = await api.leaksScanCollection(collection, g.kind, g.docs);
    if (!Array.isArray(findings) || findings.length === 0) return collection;
    const n = findings.length;
    question = `${n} secret${n === 1 ? '' : 's'} found ${g.place}. ${g.anyway}?`;
  } catch (e) {
    console.error('leak scan failed', e);
    question = `“${collection.name}” could not be checked for secrets ${g.place}:\n${errorText(e)}\n\n${g.anyway}?`;
  }
  try {
    return (await ask(question, { title: g.title, kind: 'warning' })) ? collection : null;
  } catch {
    return null;
  }
}
