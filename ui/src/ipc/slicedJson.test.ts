// The sliced reader and writer against the engine's own JSON.parse and JSON.stringify: every
// text cut into parts at every point and read with chunks small enough that each container is
// walked, clear errors for broken texts, a bound on nesting, and turns given to the page.
import { describe, expect, it } from 'vitest';
import { bytesSliced, parseSliced, stringifySliced, utf8Parts, type SliceOptions } from './slicedJson';

const texts: [string, string][] = [
  ['a number', '-12.5e3'],
  ['a string with escapes', '"a\\"b\\\\c\\u00e9\\ud83d\\ude00\\n"'],
  ['literals', ' [true, false, null] '],
  ['empty containers', '{"a":[],"b":{},"c":[{}]}'],
  ['nesting', '{"items":[{"name":"one","request":{"url":"http://127.0.0.1/a","header":[{"key":"k","value":"v"}]}},{"name":"two","item":[]}]}'],
  ['whitespace everywhere', ' { "a" : [ 1 , 2 , { "b" : "c" } ] , "d" : "x,y}]" } '],
  ['a key named __proto__', '{"__proto__":{"polluted":true},"x":[1,{"__proto__":2}]}'],
  ['duplicate keys: the last wins', '{"a":1,"b":[2],"a":3}'],
  ['text outside ASCII', '{"€":"😀 ü","list":["ä","\\u20ac"]}'],
];

/** Options that walk every container and give the page a turn before each step. */
const everyStep = (chunkChars: number): SliceOptions => ({ chunkChars, budgetMs: 0, pause: () => Promise.resolve() });

/** The text cut at `at`, and the text cut after every character. */
const cuts = (text: string): string[][] => [
  ...Array.from({ length: text.length + 1 }, (_, at) => [text.slice(0, at), text.slice(at)]),
  Array.from(text),
];

describe('parseSliced', () => {
  for (const [name, text] of texts) {
    it(`reads ${name} as JSON.parse does, cut at every point`, async () => {
      const expected = JSON.parse(text);
      for (const chunk of [1, 3, 16, 1 << 16])
        for (const parts of cuts(text)) {
          const value = await parseSliced(parts, everyStep(chunk));
          expect(value, `${chunk} | ${JSON.stringify(parts)}`).toEqual(expected);
          expect(JSON.stringify(value)).toBe(JSON.stringify(expected));
        }
    });
  }

  // A body's raw text: one string of many chunks, cut wherever an escape could be split.
  const long = JSON.stringify('data: {"n":1}\n\t\\ é 😀 \u0001 end "quoted"\r\n'.repeat(12));
  it('reads a string longer than a chunk a chunk at a time, never splitting an escape', async () => {
    const expected = JSON.parse(long);
    for (const chunk of [16, 17, 18, 19, 20, 21, 23, 64])
      for (const parts of [[long], [`{"body":${long.slice(0, 40)}`, `${long.slice(40)},"n":1}`]]) {
        const value = await parseSliced(parts, everyStep(chunk));
        expect(value, `${chunk}`).toEqual(parts.length === 1 ? expected : { body: expected, n: 1 });
      }
    let turns = 0;
    await parseSliced([long], { chunkChars: 16, budgetMs: 0, pause: () => Promise.resolve(void turns++) });
    expect(turns).toBeGreaterThan(long.length / 32);
  });

  it('rejects a bad escape or a cut inside a long string', async () => {
    await expect(parseSliced([`["${'a'.repeat(40)}\\x"]`], everyStep(16))).rejects.toThrow(/not valid JSON in the value at character 1: /);
    await expect(parseSliced([`["${'a'.repeat(40)}`], everyStep(16))).rejects.toThrow(/not valid JSON in the value at character 1: the text ends inside the string/);
  });

  it('keeps __proto__ an own member, as JSON.parse does', async () => {
    const value = (await parseSliced(['{"__proto__":{"polluted":true}}'], everyStep(1))) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  const broken: [string, string, RegExp][] = [
    ['an empty text', '', /not valid JSON: the text ends where a value was expected at character 0/],
    ['an unclosed array', '[1,2', /not valid JSON: the text ends where "," or "]" was expected at character 4/],
    ['a missing colon', '{"a" 1}', /not valid JSON: unexpected "1" where ":" was expected at character 5/],
    ['a key that is no string', '{1:2}', /not valid JSON: unexpected "1" where a key was expected at character 1/],
    ['a trailing comma', '[1,]', /not valid JSON in the value at character 3: /],
    ['text after the value', '[1] x', /not valid JSON: unexpected "x" after the value at character 4/],
    ['a bad literal', '[tru]', /not valid JSON in the value at character 1: /],
    ['an unclosed string', '["abc', /not valid JSON in the value at character 1: /],
  ];
  for (const [name, text, message] of broken) {
    it(`rejects ${name} with a clear message`, async () => {
      await expect(parseSliced([text], everyStep(1))).rejects.toThrow(SyntaxError);
      await expect(parseSliced([text], everyStep(1))).rejects.toThrow(message);
      expect(() => JSON.parse(text)).toThrow();
    });
  }

  it('bounds the nesting of the containers it walks', async () => {
    const deep = '['.repeat(50) + ']'.repeat(50);
    await expect(parseSliced([deep], { ...everyStep(1), maxDepth: 20 })).rejects.toThrow(
      'containers nest deeper than 20 levels at character 20');
    await expect(parseSliced([deep], { ...everyStep(1), maxDepth: 50 })).resolves.toEqual(JSON.parse(deep));
  });

  it('gives the page a turn whenever a slice used its budget', async () => {
    const text = JSON.stringify(Array.from({ length: 2000 }, (_, i) => ({ id: i, name: `request ${i}` })));
    let clock = 0;
    let turns = 0;
    const value = await parseSliced([text.slice(0, 5000), text.slice(5000)], {
      chunkChars: 200,
      budgetMs: 10,
      now: () => (clock += 1),
      pause: async () => void (turns += 1),
    });
    expect(value).toEqual(JSON.parse(text));
    expect(turns).toBeGreaterThan(100);
  });
});

describe('stringifySliced', () => {
  const values: [string, unknown][] = [
    ['a number', 3],
    ['a large tree', { items: Array.from({ length: 3000 }, (_, i) => ({ id: `r${i}`, tags: ['a', i], body: i % 7 ? null : 'x'.repeat(i) })) }],
    ['members JSON leaves out', { kept: 1, gone: undefined, fn: () => 1, list: Array.from({ length: 5000 }, (_, i) => (i % 2 ? undefined : i)) }],
    ['dates and non-finite numbers', { list: Array.from({ length: 5000 }, (_, i) => (i % 2 ? new Date(i) : NaN)) }],
    ['keys that need escapes', Object.fromEntries(Array.from({ length: 5000 }, (_, i) => [`k"${i}\n€`, [i]]))],
  ];
  for (const [name, value] of values) {
    it(`writes ${name} as JSON.stringify does`, async () => {
      let turns = 0;
      const parts = await stringifySliced(value, { budgetMs: 0, pause: async () => void (turns += 1) });
      expect(parts.join('')).toBe(JSON.stringify(value));
      if (typeof value === 'object') expect(turns).toBeGreaterThan(0);
    });
  }

  it('rejects a cyclic value', async () => {
    const big: Record<string, unknown> = { list: Array.from({ length: 5000 }, (_, i) => i) };
    big.self = big;
    await expect(stringifySliced(big, everyStep(1))).rejects.toThrow('The value is cyclic');
  });

  it('reads back what it wrote, through UTF-8 bytes', async () => {
    const value = { items: Array.from({ length: 3000 }, (_, i) => ({ name: `ü😀 ${i}` })) };
    const bytes = await bytesSliced(await stringifySliced(value), { budgetMs: 0, pause: () => Promise.resolve() });
    expect(await parseSliced([new TextDecoder().decode(bytes)])).toEqual(value);
  });
});

describe('utf8Parts', () => {
  const strict = new TextDecoder('utf-8', { fatal: true });
  const cases: [string, string[], number][] = [
    ['ASCII over several parts', ['{"a":"', 'x'.repeat(50), '"}'], 16],
    ['two-byte characters at every boundary', ['ü'.repeat(41)], 7],
    ['three-byte characters', ['€'.repeat(30), '€'], 8],
    ['surrogate pairs are never cut', ['a😀'.repeat(20)], 5],
    ['a lone surrogate, written as U+FFFD', ['a\ud800bc\udc00'], 4],
    ['texts smaller than a part share one', ['[1,', '2,', '3]'], 64],
    ['no text at all', [], 8],
  ];
  for (const [name, texts, size] of cases) {
    it(`${name}: parts of at most ${size} bytes that decode alone and join to the text`, async () => {
      const parts: Uint8Array[] = [];
      for await (const p of utf8Parts(texts, size, { pause: async () => {} })) parts.push(p);
      const joined = texts.join('');
      expect(parts.every((p) => p.length > 0 && p.length <= size)).toBe(true);
      for (const p of parts) expect(() => strict.decode(p)).not.toThrow();
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
      expect(all).toEqual(new TextEncoder().encode(joined));
      // Every part but the last is as full as its next character allows.
      for (const p of parts.slice(0, -1)) expect(p.length).toBeGreaterThan(size - 4);
    });
  }

  it('gives the page a turn when a slice used its budget', async () => {
    let turns = 0;
    let t = 0;
    const parts: Uint8Array[] = [];
    const options = { budgetMs: 1, now: () => (t += 1), pause: async () => void (turns += 1) };
    for await (const p of utf8Parts(['abcdefgh'.repeat(4)], 8, options)) parts.push(p);
    expect(parts.length).toBe(4);
    expect(turns).toBeGreaterThan(0);
  });
});
