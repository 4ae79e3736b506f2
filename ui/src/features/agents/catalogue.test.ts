// The panel's list of tools and the approval's phrases against the core's tool catalogue: the
// same tools in the same order, the same write flags, a phrase for every write tool and no other.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { TOOLS } from './AgentsSettings';
import { PHRASES } from './ApprovalDialog';

const catalogue = readFileSync(join(__dirname, '../../../../app/mcp/catalogue.cpp'), 'utf8');

/** The entries of kTools, in order: {"name", "Title", "description"…, schema, write, destructive, open world, body}. */
function tools(): { name: string; write: boolean }[] {
  const table = catalogue.slice(catalogue.indexOf('kTools = {{'));
  const entry = /\{"([a-z_]+)",\s*"[^"]*",[\s\S]*?,\s*(schema_[a-z_]+),\s*(true|false),\s*(true|false),\s*(true|false),\s*([a-z_]+)\}/g;
  return [...table.matchAll(entry)].map((m) => ({ name: m[1], write: m[3] === 'true' }));
}

describe('the tools the page names', () => {
  it('reads all ten tools of the catalogue', () => {
    expect(tools()).toHaveLength(10);
  });

  it('lists the catalogue\'s tools in its order, with its write flags', () => {
    expect(TOOLS.map((t) => ({ name: t.name, write: t.write }))).toEqual(tools());
  });

  it('has a phrase for every write tool and for no other', () => {
    expect(Object.keys(PHRASES).sort()).toEqual(tools().filter((t) => t.write).map((t) => t.name).sort());
  });
});
