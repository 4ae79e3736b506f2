import { afterEach, describe, expect, it, vi } from 'vitest';
import { clampSplit, SPLIT_KEY, storedSplit, storeSplit } from './split';

afterEach(() => localStorage.clear());

describe('split', () => {
  it.each([
    [200, 0, 50],
    [200, 100, 55],
    [1000, 0, 12],
    [1000, 100, 91],
    [1000, 45, 45],
    [0, 95, 95],
  ])('in a %i px container %d becomes %d', (height, value, clamped) => {
    expect(clampSplit(value, height)).toBeCloseTo(clamped, 5);
  });

  it.each([
    [null, null],
    ['30.5', 30.5],
    ['10', 10],
    ['90', 90],
    ['95', null],
    ['9.9', null],
    ['wide', null],
    ['', null],
    ['Infinity', null],
  ])('stored %s reads as %s', (text, value) => {
    if (text !== null) localStorage.setItem(SPLIT_KEY, text);
    expect(storedSplit()).toBe(value);
  });

  it('writes one decimal place and survives a storage that throws', () => {
    storeSplit(33.333);
    expect(localStorage.getItem(SPLIT_KEY)).toBe('33.3');
    const blocked = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(storedSplit()).toBe(null);
    storeSplit(20);
    blocked.mockRestore();
  });

  it('a reset forgets the stored share', () => {
    storeSplit(30);
    storeSplit(null);
    expect(localStorage.getItem(SPLIT_KEY)).toBe(null);
    expect(storedSplit()).toBe(null);
  });
});
