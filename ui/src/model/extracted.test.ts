import { describe, expect, it } from 'vitest';
import { defaultWorkspace } from './model';
import { applyExtracted } from './extracted';
import type { Workspace } from './types';

const withEnv = (active: boolean): Workspace => ({
  ...defaultWorkspace(),
  environments: [
    { id: 'e', name: 'dev', variables: [{ key: 'token', value: 'old', enabled: false }, { key: 'other', value: 'x' }] },
    { id: 'f', name: 'prod', variables: [] },
  ],
  activeEnvironmentId: active ? 'e' : null,
});

describe('extracted values', () => {
  it.each<[string, boolean, Record<string, string>, Record<string, string>, Record<string, string>, { key: string; value: string; enabled?: boolean }[]]>([
    ['an empty map changes nothing', true, { token: 'r' }, {}, { token: 'r' }, [{ key: 'token', value: 'old', enabled: false }, { key: 'other', value: 'x' }]],
    ['no active environment: merged into the runtime values', false, { token: 'r', keep: 'k' }, { token: 'new' }, { token: 'new', keep: 'k' },
      [{ key: 'token', value: 'old', enabled: false }, { key: 'other', value: 'x' }]],
    ['a disabled row takes the value and is enabled; new names appended in order; runtime names removed', true, { token: 'r', keep: 'k' },
      { b: '2', token: 'new', a: '1' }, { keep: 'k' },
      [{ key: 'token', value: 'new', enabled: true }, { key: 'other', value: 'x' }, { key: 'b', value: '2', enabled: true }, { key: 'a', value: '1', enabled: true }]],
  ])('%s', (_, active, runtime, values, nextRuntime, rows) => {
    const w = withEnv(active);
    const out = applyExtracted(w, runtime, values);
    expect(out.runtime).toEqual(nextRuntime);
    expect(out.workspace.environments[0].variables).toEqual(rows);
    expect(out.workspace.environments[1]).toBe(w.environments[1]);
  });
});
