// The cases the core's model tests run too (tests/golden/model): the page and the core
// must give the same answers.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { migrateLegacyMock } from './migrate';
import { effectiveRequest, folderAncestors, inheritedFor } from './inherit';
import type { Auth, Collection, HttpRequest } from './types';

const dir = join(__dirname, '../../../tests/golden/model');
const cases = <T>(file: string): [string, T][] =>
  (JSON.parse(readFileSync(join(dir, file), 'utf8')) as (T & { name: string })[]).map((c) => [c.name, c]);

describe('golden model cases', () => {
  it.each(cases<{ collection: Collection; folderId: string | null; ancestors: string[]; auth: Auth }>('inheritance.json'))(
    'inheritance: %s',
    (_name, c) => {
      expect(folderAncestors(c.collection, c.folderId).map((f) => f.id)).toEqual(c.ancestors);
      expect(inheritedFor(c.collection, c.folderId).auth).toEqual(c.auth);
    },
  );

  it.each(cases<{ collection: Collection; request: HttpRequest; effective: HttpRequest }>('effective_request.json'))(
    'effective request: %s',
    (_name, c) => {
      expect(effectiveRequest(c.collection, c.request)).toEqual(c.effective);
    },
  );

  it.each(cases<{ request: HttpRequest; migrated: HttpRequest }>('legacy_mock.json'))('legacy mock: %s', (_name, c) => {
    expect(migrateLegacyMock(c.request)).toEqual(c.migrated);
  });
});
