import { afterEach, describe, expect, it } from 'vitest';
import { COLLAPSED_KEY, clampWidth, storedCollapsed, storedWidth, WIDTH_KEY } from './layout';

afterEach(() => localStorage.clear());

describe('sidebar width', () => {
  it.each([
    ['900', 520], ['150', 200], ['300.4', 300], ['0', 270], ['-5', 270], ['abc', 270], ['', 270], [null, 270], ['Infinity', 270],
  ])('stored %j starts at %d', (text, width) => {
    expect(storedWidth(text)).toBe(width);
  });

  it.each([
    [300, 1280, 300], [700, 1280, 520], [100, 1280, 200], [400, 700, 200], [350, 900, 340], [333.6, 1600, 334],
  ])('clamps %d in a %d px window to %d', (w, win, out) => {
    expect(clampWidth(w, win)).toBe(out);
  });

  it('reads the stored keys', () => {
    localStorage.setItem(WIDTH_KEY, '321');
    localStorage.setItem(COLLAPSED_KEY, '{"a":true,"b":false,"c":1}');
    expect([storedWidth(), storedCollapsed()]).toEqual([321, { a: true, b: false }]);
  });

  it.each(['not json', '[true]', 'null', '"x"', '7'])('collapsed map %j reads as empty', (text) => {
    expect(storedCollapsed(text)).toEqual({});
  });
});

