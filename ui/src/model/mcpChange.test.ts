import { describe, expect, it } from 'vitest';
import { applyMcpChange, mcpChangeNotice, type McpChange } from './mcpChange';
import { defaultWorkspace } from './model';
import type { Workspace } from './types';

const ws = (): Workspace => ({
  ...defaultWorkspace(),
  collections: [{ id: 'a', name: 'A', requests: [] }, { id: 'b', name: 'B', requests: [] }],
  environments: [{ id: 'e', name: 'Dev', variables: [] }],
  history: Array.from({ length: 100 }, (_, i) => ({ id: `h${i}`, at: i, request: {} as never, status: 200, timeMs: 1 })),
});

describe('applyMcpChange', () => {
  it('replaces a collection with a known id in place', () => {
    const out = applyMcpChange(ws(), { list: 'collections', item: { id: 'a', name: 'A2', requests: [] } });
    expect(out.collections.map((c) => c.name)).toEqual(['A2', 'B']);
  });

  it('appends a collection or environment with a new id', () => {
    expect(applyMcpChange(ws(), { list: 'collections', item: { id: 'z', name: 'Z', requests: [] } }).collections.map((c) => c.id)).toEqual(['a', 'b', 'z']);
    expect(applyMcpChange(ws(), { list: 'environments', item: { id: 'n', name: 'N', variables: [] } }).environments.map((e) => e.id)).toEqual(['e', 'n']);
  });

  it('puts a history item first and drops the 101st entry', () => {
    const out = applyMcpChange(ws(), { list: 'history', item: { id: 'new', at: 0, request: {} as never, status: 200, timeMs: 1 } });
    expect(out.history).toHaveLength(100);
    expect(out.history[0].id).toBe('new');
    expect(out.history[99].id).toBe('h98');
  });

  it('leaves the workspace alone for an unknown list or a missing item', () => {
    const before = ws();
    // The event comes from outside the page: any shape may arrive.
    const arrived = (payload: unknown) => payload as McpChange;
    expect(applyMcpChange(before, arrived({ list: 'tabs', item: { id: 'x' } }))).toBe(before);
    expect(applyMcpChange(before, arrived({ list: 'collections' }))).toBe(before);
    expect(applyMcpChange(before, arrived({ list: 'collections', item: { name: 'no id' } }))).toBe(before);
    expect(applyMcpChange(before, arrived(null))).toBe(before);
  });

  it('records the number of the last edit it holds, which its saves name', () => {
    const item = { id: 'a', name: 'A2', requests: [] };
    const one = applyMcpChange(ws(), { list: 'collections', item, seq: 4 });
    expect(one.agentSeen).toBe(4);
    // Derived values carry it; an older, repeated or malformed number leaves it.
    const edited = { ...one, activeEnvironmentId: 'e' };
    expect(edited.agentSeen).toBe(4);
    for (const seq of [3, 4, -1, 1.5, Number.NaN, '9' as unknown as number]) {
      expect(applyMcpChange(edited, { list: 'collections', item, seq }).agentSeen).toBe(4);
    }
    // An edit the page leaves alone was still seen.
    const arrived = { list: 'tabs', item: { id: 'x' }, seq: 7 } as unknown as McpChange;
    expect(applyMcpChange(edited, arrived).agentSeen).toBe(7);
    expect(applyMcpChange(ws(), { list: 'collections', item }).agentSeen).toBeUndefined();
  });
});

describe('mcpChangeNotice', () => {
  const held = (): Workspace => ({
    ...defaultWorkspace(),
    collections: [{ id: 'c', name: 'Shop', folders: [{ id: 'f', name: 'Kept' } as never], requests: [] }],
    environments: [{ id: 'e', name: 'Dev', variables: [{ key: 'a', value: 'mine', enabled: true }] }],
  });
  const row = (value: string) => ({ key: 'a', value, enabled: true });
  const request = (folderId?: string) => ({ id: 'n', name: 'New', method: 'GET', url: 'http://x', folderId }) as never;
  const cases: [string, McpChange, RegExp | null][] = [
    ['a variable the user changed meanwhile', { list: 'variables', environment: 'e', item: row('agent'), base: row('old') }, /set “a” in “Dev” while you were changing it/],
    ['a variable made on the user\'s value', { list: 'variables', environment: 'e', item: row('agent'), base: row('mine') }, null],
    ['a variable the page holds already', { list: 'variables', environment: 'e', item: row('mine'), base: row('old') }, null],
    ['a new request whose folder the user removed', { list: 'requests', collection: 'c', item: request('gone'), base: null }, /“New” into a folder of “Shop” you removed/],
    ['a new request into a folder the collection holds', { list: 'requests', collection: 'c', item: request('f'), base: null }, null],
    ['a new request into a folder the edit made', { list: 'requests', collection: 'c', item: request('g'), base: null, folders: [{ id: 'g', name: 'G' } as never] }, null],
  ];
  it.each(cases)('%s', (_name, change, said) => {
    const text = mcpChangeNotice(held(), change);
    if (said) expect(text).toMatch(said);
    else expect(text).toBeNull();
  });
});
