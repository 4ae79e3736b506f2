import { describe, expect, it } from 'vitest';
import { secretHomeOf, unresolvedNote } from './secretHome';

describe('unresolvedNote', () => {
  it.each([
    ['nothing missing', [], null],
    ['one plain name', ['base'], '{{base}} has no value and went out as typed, braces included.'],
    ['two, one a secret', ['base', 'secret:api key'],
      '{{base}}, {{secret:api key}} have no value and went out as typed, braces included. Secrets of “Shop” are read from ~/shop/.env: a line secret:api key=… there gives it a value.'],
  ] as const)('%s', (_name, names, text) => {
    expect(unresolvedNote(names, secretHomeOf({ name: 'Shop', path: '~/shop' }))).toBe(text);
  });

  it('names the workspace for a collection without a folder', () => {
    expect(unresolvedNote(['secret:k'], secretHomeOf({ name: 'Shop' }))).toMatch(/“Shop” is kept in the workspace, which has no place/);
    expect(unresolvedNote(['secret:k'], secretHomeOf(undefined))).toMatch(/This request is in no collection\./);
  });
});
