import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropIgnored, IGNORED_KEY, ignoredIds, ignoreId } from './ignoreList';

const f = (id: string) => ({ id, rule: 'jwt', label: 'JWT', severity: 'medium' as const, masked: '••••' });

describe('ignore list', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('keeps ids across reads, adds each once and drops their findings', () => {
    ignoreId('a');
    ignoreId('a');
    ignoreId('b');
    expect(JSON.parse(localStorage.getItem(IGNORED_KEY)!)).toEqual(['a', 'b']);
    expect(dropIgnored([f('a'), f('c'), f('b')])).toEqual([f('c')]);
  });

  it.each([['not json', '{'], ['not a list', '{"a":1}'], ['no texts', '[1,null]']])('reads %s as empty', (_, text) => {
    localStorage.setItem(IGNORED_KEY, text);
    expect(ignoredIds().size).toBe(0);
  });

  it('a storage that throws reads as empty and ignores the write', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(() => ignoreId('a')).not.toThrow();
    expect(dropIgnored([f('a')])).toEqual([f('a')]);
  });
});
