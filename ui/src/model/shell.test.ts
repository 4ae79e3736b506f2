// shellWord under real shells, over the cases the core's shell quoter is checked with too.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { HOSTILE_WORDS } from '../test/shell';
import { shellWord } from './shell';

const shells = ['sh', 'dash', 'bash'].filter((s) => existsSync(`/bin/${s}`) || existsSync(`/usr/bin/${s}`));

describe('shellWord', () => {
  it.each(HOSTILE_WORDS)('gives back %j in every shell and runs nothing', (word) => {
    for (const shell of shells) {
      const dir = mkdtempSync(join(tmpdir(), 'molvek-word-'));
      try {
        const out = execFileSync(shell, ['-c', `printf '%s' ${shellWord(word)}`], { cwd: dir, encoding: 'utf8' });
        expect([shell, out]).toEqual([shell, word]);
        expect(readdirSync(dir)).toEqual([]);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  it('leaves plain words bare and quotes a leading "="', () => {
    expect(shellWord('/work/shop-1.json')).toBe('/work/shop-1.json');
    expect(shellWord('a=b')).toBe('a=b');
    expect(shellWord('=ls')).toBe("'=ls'");
  });
});
