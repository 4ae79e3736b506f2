// Pasted command lines under a real POSIX shell: the line runs with its program replaced by a
// function that prints each argument, so a test sees the words the shell made of the line.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import words from '../../../tests/golden/shell/words.json';

/** Texts a path or a title may hold that a shell would act on if they were not one quoted word:
 *  the cases the core's shell quoter is checked with too (tests/golden/shell/words.json). */
export const HOSTILE_WORDS: string[] = words;

/**
 * The arguments `program` gets when `line` runs under `sh -c` in an empty folder, and the files
 * the line left there (none, unless something in it ran).
 */
export function runStubbed(program: string, line: string): { args: string[]; created: string[] } {
  const dir = mkdtempSync(join(tmpdir(), 'molvek-sh-'));
  try {
    const out = execFileSync('sh', ['-c', `${program}() { printf '%s\\0' "$@"; }\n${line}`], { cwd: dir, encoding: 'utf8', env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: '/home/someone' } });
    return { args: out.split('\0').slice(0, -1), created: existsSync(dir) ? readdirSync(dir) : [] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
