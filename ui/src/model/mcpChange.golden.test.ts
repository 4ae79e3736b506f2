// The cases the core's tests run too (tests/golden/workspace): an agent's edit is laid over a
// workspace by the same rule in the page and in the core.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyMcpChange, type McpChange } from './mcpChange';
import type { Workspace } from './types';

const dir = join(__dirname, '../../../tests/golden/workspace');
const cases = (JSON.parse(readFileSync(join(dir, 'agent_edits.json'), 'utf8')) as { name: string; workspace: Workspace; edit: McpChange; laid: Workspace }[])
  .map((c) => [c.name, c] as const);

describe('golden agent edits', () => {
  it.each(cases)('%s', (_name, c) => {
    expect(applyMcpChange(c.workspace, c.edit)).toEqual(c.laid);
  });
});
