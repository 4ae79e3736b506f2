// The page's layers hold to their rooms: commands go through ipc/, a feature is used only
// through its index.ts, and model/ and ui-kit/ know no feature. A new file that breaks one of
// these rules fails here with its path and line.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = __dirname;

interface Source {
  path: string;
  text: string;
}

function sources(): Source[] {
  return readdirSync(root, { recursive: true, encoding: 'utf8' })
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f))
    .map((f) => ({ path: f.split(sep).join('/'), text: readFileSync(join(root, f), 'utf8') }));
}

/** Every import or re-export of a file: the module it names, resolved against the page's root, with its line. */
export function importsOf(file: Source): { target: string; line: number }[] {
  const out: { target: string; line: number }[] = [];
  const dir = posix.dirname(file.path);
  file.text.split('\n').forEach((text, i) => {
    for (const m of text.matchAll(/(?:^|\s)(?:import|export)\b[^'"]*?from\s+['"](\.[^'"]+)['"]|^\s*import\s+['"](\.[^'"]+)['"]/g)) {
      const spec = m[1] ?? m[2];
      out.push({ target: posix.normalize(posix.join(dir, spec)), line: i + 1 });
    }
  });
  return out;
}

/** A raw call of the bridge outside ipc/: `invoke(` or `invoke<...>(`. */
export function rawInvokes(file: Source): number[] {
  if (file.path.startsWith('ipc/')) return [];
  const lines: number[] = [];
  file.text.split('\n').forEach((text, i) => {
    if (/\binvoke\s*(<[^>]*>)?\s*\(/.test(text)) lines.push(i + 1);
  });
  return lines;
}

const featureOf = (path: string) => /^features\/([^/]+)\//.exec(path)?.[1] ?? null;

/** Imports from outside a feature that reach past its index.ts, and features imported by model/ or ui-kit/. */
export function boundaryBreaks(file: Source): string[] {
  const breaks: string[] = [];
  const own = featureOf(file.path);
  const base = file.path.startsWith('model/') || file.path.startsWith('ui-kit/');
  for (const { target, line } of importsOf(file)) {
    const m = /^features\/([^/]+)(\/.*)?$/.exec(target);
    if (!m) continue;
    const where = `${file.path}:${line} imports ${target}`;
    if (base) breaks.push(`${where} (model/ and ui-kit/ import no feature)`);
    else if (m[1] !== own && m[2] !== undefined && m[2] !== '/index') breaks.push(`${where} (use its index.ts)`);
  }
  return breaks;
}

describe('the page layers', () => {
  const files = sources();

  it('reads the page', () => {
    expect(files.length).toBeGreaterThan(100);
  });

  it('calls commands only through ipc/', () => {
    const found = files.flatMap((f) => rawInvokes(f).map((line) => `${f.path}:${line}`));
    expect(found).toEqual([]);
  });

  it('uses a feature only through its index.ts; model/ and ui-kit/ import none', () => {
    expect(files.flatMap(boundaryBreaks)).toEqual([]);
  });

  it.each([
    ['a deep import from another feature', 'features/a/X.tsx', "import { y } from '../b/y';", 1, 0],
    ['a feature\'s own files', 'features/a/X.tsx', "import { y } from './y';", 0, 0],
    ['another feature\'s index', 'frame/F.tsx', "import { y } from '../features/b';\nexport { z } from '../features/b/index';", 0, 0],
    ['a re-export from deep inside', 'frame/F.tsx', "export { z } from '../features/b/z';", 1, 0],
    ['model/ importing a feature index', 'model/m.ts', "import type { T } from '../features/b';", 1, 0],
    ['ui-kit/ importing a feature', 'ui-kit/k/K.tsx', "import { T } from '../../features/b/T';", 1, 0],
    ['a raw invoke', 'state/s.ts', "await invoke('x', {});\nconst v = invoke<string>('app_version');", 0, 2],
    ['invoke inside ipc/', 'ipc/shell.ts', "return invoke('x');", 0, 0],
  ])('finds %s', (_name, path, text, breaks, invokes) => {
    expect(boundaryBreaks({ path, text })).toHaveLength(breaks);
    expect(rawInvokes({ path, text })).toHaveLength(invokes);
  });
});
