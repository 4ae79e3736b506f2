import { describe, expect, it } from 'vitest';
import { lineStarts, TextLines } from './lines';

describe('TextLines', () => {
  it.each([[''], ['\n'], ['a'], ['a\n'], ['a\nb'], ['\n\nx\n'], ['x\r\ny'], ['é\n😀\n']])('reads %j exactly as split at line feeds', (text) => {
    const lines = new TextLines(text);
    const split = text.split('\n');
    expect(lines.length).toBe(split.length);
    expect(Array.from({ length: lines.length }, (_, i) => lines.at(i))).toEqual(split);
    expect([lines.at(-1), lines.at(lines.length)]).toEqual([undefined, undefined]);
    // Starts counted elsewhere (the code worker) read the same.
    const given = new TextLines(text, lineStarts(text));
    expect(Array.from({ length: given.length }, (_, i) => given.at(i))).toEqual(split);
  });

  it('counts past its first guess of the line count', () => {
    const text = '\n'.repeat(5000);
    expect(new TextLines(text).length).toBe(5001);
  });
});
