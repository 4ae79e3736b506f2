// The check for literal secrets before a collection leaves the program (saved for git,
// exported). The scanner's own review dialog is not part of this page yet, so findings and
// a failed scan are both put to the user as a native question.
import { api, ask, errorText } from '../ipc';
import type { Collection } from '../model/types';

export interface LeakGuardAsk {
  kind: 'git' | 'export';
  title: string;
  /** Where the secrets would end up, as in "in the .http file". */
  place: string;
  /** The button that goes on regardless, as in "Export anyway". */
  anyway: string;
}

/**
 * The collection to go on with, or null when the user stops. A scan that fails is not taken
 * for "no findings": the user is told the collection could not be checked, and why.
 */
export async function leakGuard(collection: Collection, g: LeakGuardAsk): Promise<Collection | null> {
  let question: string;
  try {
    const findings = await api.leaksScanCollection(collection, g.kind);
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
