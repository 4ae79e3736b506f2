// Where the value of a `{{secret:NAME}}` reference is read from, in the words the hover card and
// the send use: the ".env" beside a collection folder's files, or nowhere the window can write.
import type { Collection } from './types';

export type SecretHome =
  | { kind: 'folder'; collection: string; path: string }
  | { kind: 'workspace'; collection: string }
  | { kind: 'none' };

/** The home of the secrets of the collection a request is stored in (none: it is stored nowhere). */
export function secretHomeOf(collection: Pick<Collection, 'name' | 'path'> | undefined): SecretHome {
  if (!collection) return { kind: 'none' };
  return collection.path ? { kind: 'folder', collection: collection.name, path: collection.path } : { kind: 'workspace', collection: collection.name };
}

/** The ".env" file of a collection folder. */
export function envFileOf(folder: string): string {
  return `${folder.replace(/\/+$/, '')}/.env`;
}

/** Where the secret NAME (the part after "secret:") gets its value, as one or two sentences. */
export function secretHomeText(home: SecretHome, name: string): string {
  switch (home.kind) {
    case 'folder':
      return `Secrets of “${home.collection}” are read from ${envFileOf(home.path)}: a line secret:${name}=… there gives it a value.`;
    case 'workspace':
      return `“${home.collection}” is kept in the workspace, which has no place for a secret’s value. Saved as files in a folder (git), it reads its secrets from that folder’s .env.`;
    case 'none':
      return 'This request is in no collection. A secret’s value is read from the .env of a collection folder.';
  }
}

const braces = (name: string) => `{{${name}}}`;

/**
 * What a send says of the references that had no value and went out as typed (NAMES, each once):
 * null when there are none; where secrets are read from when one of them is a secret.
 */
export function unresolvedNote(names: readonly string[], home: SecretHome): string | null {
  if (names.length === 0) return null;
  const list = names.map(braces).join(', ');
  const head = `${list} ${names.length === 1 ? 'has' : 'have'} no value and went out as typed, braces included.`;
  const secret = names.find((n) => n.startsWith('secret:'));
  return secret === undefined ? head : `${head} ${secretHomeText(home, secret.slice('secret:'.length))}`;
}
