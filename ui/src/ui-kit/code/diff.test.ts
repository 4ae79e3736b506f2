import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { ADD, SAME, diffCounts, diffKinds, diffLines, entriesOf, fewEdits, withContext, type DiffEntry } from './diff';

// A small seeded generator, so a failing case can be replayed.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Lines drawn from a small vocabulary (so many lines repeat), then edited at random. */
function generated(seed: number, lines: number, vocabulary: number, edits: number): [string, string] {
  const rnd = random(seed);
  const word = () => `line ${Math.floor(rnd() * vocabulary)}`;
  const old = Array.from({ length: lines }, word);
  const next = [...old];
  for (let e = 0; e < edits; e += 1) {
    const at = Math.floor(rnd() * (next.length + 1));
    const op = rnd();
    if (op < 0.35) next.splice(at, 0, word());
    else if (op < 0.7) next.splice(at, 1);
    else next[at] = word();
  }
  return [old.join('\n'), next.join('\n')];
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-diff-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

/** Added and deleted line counts from GNU diff's normal output (minimal mode, as ours is). */
function gnuCounts(oldText: string, newText: string) {
  const a = path.join(dir, 'a');
  const b = path.join(dir, 'b');
  fs.writeFileSync(a, oldText + '\n');
  fs.writeFileSync(b, newText + '\n');
  let out = '';
  try {
    out = execFileSync('diff', ['--minimal', a, b], { encoding: 'utf8', maxBuffer: 64 << 20 });
  } catch (e) {
    const err = e as { status?: number; stdout?: string };
    if (err.status !== 1) throw e;
    out = err.stdout ?? '';
  }
  const lines = out.split('\n');
  return { added: lines.filter((l) => l.startsWith('> ')).length, deleted: lines.filter((l) => l.startsWith('< ')).length };
}

/** The old text rebuilt from same and del entries, the new one from same and add entries. */
function sides(entries: DiffEntry[]) {
  return {
    old: entries.filter((e) => e.kind !== 'add').map((e) => e.text).join('\n'),
    new: entries.filter((e) => e.kind !== 'del').map((e) => e.text).join('\n'),
  };
}

describe('diffLines against GNU diff', () => {
  it.each([
    [1, 40, 5, 6],
    [2, 300, 20, 25],
    [3, 1000, 50, 40],
    [4, 500, 3, 60],
    [5, 2000, 2000, 10],
    [6, 120, 8, 200],
  ])('seed %i: %i lines over %i words, %i edits', (seed, lines, vocabulary, edits) => {
    const [oldText, newText] = generated(seed, lines, vocabulary, edits);
    const entries = diffLines(oldText, newText);
    expect(diffCounts(entries)).toEqual(gnuCounts(oldText, newText));
    expect(sides(entries)).toEqual({ old: oldText, new: newText });
  });

  it('2,000 x 2,000 different middle lines (exactly 4,000,000 cells) still uses the table', () => {
    const old = Array.from({ length: 2000 }, (_, i) => `old ${i % 700}`);
    const next = Array.from({ length: 2000 }, (_, i) => (i % 3 === 2 ? `old ${i % 700}` : `new ${i}`));
    const entries = diffLines(old.join('\n'), next.join('\n'));
    expect(diffCounts(entries)).toEqual(gnuCounts(old.join('\n'), next.join('\n')));
    // Correctness, not speed: a busy machine may take longer than the default 5 s.
  }, 30_000);

  it('3,000 differing lines each (9,000,000 cells): all old lines deleted, then all new lines added', () => {
    const old = Array.from({ length: 3000 }, (_, i) => `a ${i}`);
    const next = Array.from({ length: 3000 }, (_, i) => (i === 1500 ? 'a 1500' : `b ${i}`));
    const entries = diffLines(['head', ...old, 'tail'].join('\n'), ['head', ...next, 'tail'].join('\n'));
    expect(entries[0]).toEqual({ kind: 'same', text: 'head', a: 1, b: 1 });
    expect(entries.slice(1, 3001).every((e, i) => e.kind === 'del' && e.a === i + 2 && e.b === null)).toBe(true);
    expect(entries.slice(3001, 6001).every((e, i) => e.kind === 'add' && e.b === i + 2 && e.a === null)).toBe(true);
    expect(entries[6001]).toEqual({ kind: 'same', text: 'tail', a: 3002, b: 3002 });
    expect(entries).toHaveLength(6002);
  }, 30_000);
});

describe('diffLines', () => {
  it.each<[string, string, string, [DiffEntry['kind'], string, number | null, number | null][]]>([
    ['on a tie the addition comes first', 'x', 'y', [['add', 'y', null, 1], ['del', 'x', 1, null]]],
    ['line numbers count over the whole texts', 'a\nb\nc', 'a\nB\nc', [['same', 'a', 1, 1], ['add', 'B', null, 2], ['del', 'b', 2, null], ['same', 'c', 3, 3]]],
    ['an added line at the end', 'a', 'a\nb', [['same', 'a', 1, 1], ['add', 'b', null, 2]]],
    ['equal texts', 'a\nb', 'a\nb', [['same', 'a', 1, 1], ['same', 'b', 2, 2]]],
    ['empty against one line', '', 'a', [['add', 'a', null, 1], ['del', '', 1, null]]],
  ])('%s', (_name, oldText, newText, expected) => {
    expect(diffLines(oldText, newText).map((e) => [e.kind, e.text, e.a, e.b])).toEqual(expected);
  });
});

describe('withContext', () => {
  const lines = Array.from({ length: 100 }, (_, i) => `line ${i + 1}`);

  it('one changed line among 100: three lines each side, gaps for the rest', () => {
    const changed = lines.map((l, i) => (i === 49 ? 'changed' : l));
    const out = withContext(diffLines(lines.join('\n'), changed.join('\n')));
    expect(out.map((e) => (e.kind === 'gap' ? `gap ${e.count}` : `${e.kind} ${e.text}`))).toEqual([
      'gap 46', 'same line 47', 'same line 48', 'same line 49', 'add changed', 'del line 50',
      'same line 51', 'same line 52', 'same line 53', 'gap 47',
    ]);
  });

  it.each([
    ['changes 7 lines apart share no gap', [10, 17], 'gap'],
    ['changes 8 lines apart keep one line between them out', [10, 18], 'gap 1'],
  ])('%s', (_name, at, middle) => {
    const changed = lines.map((l, i) => (at.includes(i) ? `x${i}` : l));
    const out = withContext(diffLines(lines.join('\n'), changed.join('\n')));
    const gaps = out.filter((e) => e.kind === 'gap').map((e) => `gap ${(e as { count: number }).count}`);
    if (middle === 'gap') expect(gaps).toHaveLength(2);
    else expect(gaps).toContain(middle);
  });
});

describe('large middles', () => {
  it('finds ten scattered changed lines in two texts too large for the table', () => {
    const old = Array.from({ length: 60_000 }, (_, i) => `line ${i}`);
    const changed = old.map((l, i) => (i % 5000 === 2500 && i < 50_000 ? `${l} changed` : l));
    const counts = diffCounts(entriesOf(diffKinds(old, changed), old, changed));
    expect(counts).toEqual({ added: 10, deleted: 10 });
  });

  it('the greedy search replays both texts exactly', () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    for (let trial = 0; trial < 300; trial += 1) {
      const a = Int32Array.from({ length: rand(25) }, () => rand(4));
      const b = Int32Array.from({ length: rand(25) }, () => rand(4));
      const kinds = fewEdits(a, b, 60)!;
      const outA: number[] = [];
      const outB: number[] = [];
      let i = 0;
      let j = 0;
      for (const k of kinds) {
        if (k === SAME) {
          expect(a[i]).toBe(b[j]);
          outA.push(a[i++]);
          outB.push(b[j++]);
        } else if (k === ADD) outB.push(b[j++]);
        else outA.push(a[i++]);
      }
      expect([outA, outB]).toEqual([[...a], [...b]]);
    }
  });

  it('gives up past its limit of edits', () => {
    expect(fewEdits(Int32Array.from([1, 2, 3]), Int32Array.from([4, 5, 6]), 5)).toBeNull();
  });
});
