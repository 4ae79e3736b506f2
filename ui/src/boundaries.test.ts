// The page's layers hold to their rooms: commands go through ipc/, a feature is used only
// through its index.ts, and model/, ui-kit/ and state/ know no feature. A new file that breaks one of
// these rules fails here with its path and line.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, sep } from 'node:path';
import ts from 'typescript';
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

/** Every import, re-export or `import()` of a file: the module it names, resolved against the page's root, with its line. */
export function importsOf(file: Source): { target: string; line: number }[] {
  const out: { target: string; line: number }[] = [];
  const dir = posix.dirname(file.path);
  const tree = ts.createSourceFile(file.path, file.text, ts.ScriptTarget.Latest, true, file.path.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const add = (spec: ts.Node) => {
    if (!ts.isStringLiteralLike(spec) || !spec.text.startsWith('.')) return;
    const line = tree.getLineAndCharacterOfPosition(spec.getStart(tree)).line + 1;
    out.push({ target: posix.normalize(posix.join(dir, spec.text)), line });
  };
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) add(node.moduleSpecifier);
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0]) add(node.arguments[0]);
    else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) add(node.argument.literal);
    ts.forEachChild(node, visit);
  };
  visit(tree);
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

/**
 * Imports from outside a feature that reach past its index.ts, and features imported by model/,
 * ui-kit/ or state/ (the layers every feature builds on).
 */
export function boundaryBreaks(file: Source): string[] {
  const breaks: string[] = [];
  const own = featureOf(file.path);
  const base = /^(model|ui-kit|state)\//.exec(file.path)?.[1];
  for (const { target, line } of importsOf(file)) {
    const m = /^features\/([^/]+)(\/.*)?$/.exec(target);
    if (!m) continue;
    const where = `${file.path}:${line} imports ${target}`;
    if (base) breaks.push(`${where} (${base}/ imports no feature)`);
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

  it('makes ids only with newId (model/model.ts)', () => {
    const found = files.flatMap((f) =>
      f.path === 'model/model.ts' ? [] : f.text.split('\n').flatMap((line, i) => (/getRandomValues|randomUUID\s*\(/.test(line) ? [`${f.path}:${i + 1}`] : [])),
    );
    expect(found).toEqual([]);
  });

  it('uses a feature only through its index.ts; model/, ui-kit/ and state/ import none', () => {
    expect(files.flatMap(boundaryBreaks)).toEqual([]);
  });

  it.each([
    ['a deep import from another feature', 'features/a/X.tsx', "import { y } from '../b/y';", 1, 0],
    ['a feature\'s own files', 'features/a/X.tsx', "import { y } from './y';", 0, 0],
    ['another feature\'s index', 'frame/F.tsx', "import { y } from '../features/b';\nexport { z } from '../features/b/index';", 0, 0],
    ['a re-export from deep inside', 'frame/F.tsx', "export { z } from '../features/b/z';", 1, 0],
    ['model/ importing a feature index', 'model/m.ts', "import type { T } from '../features/b';", 1, 0],
    ['ui-kit/ importing a feature', 'ui-kit/k/K.tsx', "import { T } from '../../features/b/T';", 1, 0],
    ['a deep import written over several lines', 'frame/F.tsx', "import {\n  a,\n  b,\n} from '../features/b/deep';", 1, 0],
    ['a dynamic import of another feature\'s file', 'features/a/X.tsx', "const m = await import(\n  '../b/chunk'\n);", 1, 0],
    ['a type import of another feature\'s file', 'frame/F.tsx', "type T = import('../features/b/t').T;", 1, 0],
    ['an import only named in a comment or a text', 'frame/F.tsx', "// import { y } from '../features/b/y';\nconst s = \"from '../features/b/y'\";", 0, 0],
    ['state/ importing a feature', 'state/s.ts', "import { y } from '../features/b';", 1, 0],
    ['a raw invoke', 'state/s.ts', "await invoke('x', {});\nconst v = invoke<string>('app_version');", 0, 2],
    ['invoke inside ipc/', 'ipc/shell.ts', "return invoke('x');", 0, 0],
  ])('finds %s', (_name, path, text, breaks, invokes) => {
    expect(boundaryBreaks({ path, text })).toHaveLength(breaks);
    expect(rawInvokes({ path, text })).toHaveLength(invokes);
  });
});
