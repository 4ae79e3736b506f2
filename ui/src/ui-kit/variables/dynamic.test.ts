// @vitest-environment node
// The editor's dynamic names must be exactly the resolver's: same names, order and words.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { DYNAMIC_VARIABLES } from './dynamic';

function resolverTable(): Array<{ name: string; description: string }> {
  const source = readFileSync(fileURLToPath(new URL('../../../../core/resolve/dynamic.cpp', import.meta.url)), 'utf8');
  const table = /DYNAMIC_VARIABLES\s*=\s*\{\{([\s\S]*?)\}\};/.exec(source);
  if (!table) throw new Error('no DYNAMIC_VARIABLES table in core/resolve/dynamic.cpp');
  return [...table[1].matchAll(/\{\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}/g)].map((m) => ({ name: m[1], description: m[2] }));
}

it('lists the resolver table in its order with its descriptions', () => {
  const resolver = resolverTable();
  expect(resolver).toHaveLength(18);
  expect(DYNAMIC_VARIABLES.map(({ name, description }) => ({ name, description }))).toEqual(resolver);
});

it('gives every dynamic name an example', () => {
  expect(DYNAMIC_VARIABLES.filter((d) => d.example === '')).toEqual([]);
});
