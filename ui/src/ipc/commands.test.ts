// The page's command list against the core's command table: same names, same arguments
// (the application states in brackets are the core's own), same optional marks.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMAND_ARGS } from './commands';

const appDir = join(__dirname, '../../../app');

function tableSource(): string {
  const files = readdirSync(appDir, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('command_table.cpp'));
  expect(files, 'exactly one command table under app/').toHaveLength(1);
  return readFileSync(join(appDir, files[0]), 'utf8');
}

/** name -> the page's arguments, from entries like sync_cmd("name", "a, b?, [state]", &body). */
function parseTable(source: string): Map<string, string[]> {
  const table = new Map<string, string[]>();
  // An argument list may be split over adjacent string literals.
  const entry = /(?:sync|async)_cmd\("([a-z0-9_]+)",\s*((?:"[^"]*"\s*)+),\s*&/g;
  for (const m of source.matchAll(entry)) {
    const list = [...m[2].matchAll(/"([^"]*)"/g)].map((s) => s[1]).join('');
    const args = list.split(',').map((a) => a.trim()).filter((a) => a !== '' && !a.startsWith('['));
    table.set(m[1], args);
  }
  return table;
}

const table = parseTable(tableSource());

describe('command list', () => {
  it('names every command of the core, and no other', () => {
    expect(table.size).toBeGreaterThan(70);
    expect(Object.keys(COMMAND_ARGS).sort()).toEqual([...table.keys()].sort());
  });

  it.each([...table.keys()].map((name) => [name]))('%s takes the arguments of the table', (name) => {
    expect([...COMMAND_ARGS[name as keyof typeof COMMAND_ARGS]]).toEqual(table.get(name));
  });

  it.each([
    ['a split list', 'async_cmd("x", "a, b?, " "c", &f::x)', { x: ['a', 'b?', 'c'] }],
    ['states dropped', 'sync_cmd("y", "[mcp], id, [state]", &f::y)', { y: ['id'] }],
    ['no arguments', 'sync_cmd("z", "", &f::z)', { z: [] }],
  ])('reads %s', (_name, source, expected) => {
    expect(Object.fromEntries(parseTable(source))).toEqual(expected);
  });
});
