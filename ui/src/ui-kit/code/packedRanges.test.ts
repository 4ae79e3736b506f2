import { describe, expect, it } from 'vitest';
import { foldRanges } from './foldRanges';
import { foldedTo, maxDepth, PackedRanges, rangeMap, visibleLines } from './foldState';
import { packRanges } from './jobs';

describe('packed fold ranges', () => {
  it('answer like the map of the same ranges', () => {
    const lines = JSON.stringify({ a: [1, { b: [2, 3] }], c: {}, d: { e: { f: [] } } }, null, 2).split('\n');
    const ranges = foldRanges(lines, 'json');
    const map = rangeMap(ranges);
    const packed = new PackedRanges(packRanges(ranges), lines.length);
    expect(packed.size).toBe(map.size);
    expect([...packed.entries()]).toEqual([...map.entries()].sort((x, y) => x[0] - y[0]));
    for (let i = -1; i <= lines.length; i += 1) {
      expect(packed.get(i)).toEqual(map.get(i));
      expect(packed.has(i)).toBe(map.has(i));
    }
    expect(maxDepth(packed)).toBe(maxDepth(map));
    expect(foldedTo(packed, 1)).toEqual(foldedTo(map, 1));
    expect(visibleLines(lines.length, packed, new Set([1]))).toEqual(visibleLines(lines.length, map, new Set([1])));
  });
});
