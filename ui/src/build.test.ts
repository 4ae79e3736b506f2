// @vitest-environment node
// Builds the page into a scratch folder and checks what the desktop shell will serve: 64
// files under relative paths, one entry script and one style sheet, the chunks the entry loads
// on demand, every font the style sheet names present, and nothing inline that a strict
// content security policy would block.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

let out: string;
let files: string[];
const read = (p: string) => readFileSync(join(out, p), 'utf8');

function walk(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [relative(out, join(dir, e.name))],
  );
}

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'molvek-ui-'));
  await build({ root: join(__dirname, '..'), logLevel: 'silent', build: { outDir: out, emptyOutDir: true } });
  files = walk(out).sort();
}, 60_000);
afterAll(() => rmSync(out, { recursive: true, force: true }));

// Scripts the entry imports on demand: every script but the entry and the code worker.
const chunks = () => files.filter((f) => f.endsWith('.js') && !/^assets\/(index|codeWorker)-/.test(f));

describe('built page', () => {
  it('holds the entry page, the logo, one script, one style sheet, the code worker once in use, its chunks, and 60 fonts', () => {
    // The code worker is a script of its own, served from the app's scheme like the entry.
    const workers = files.filter((f) => /^assets\/codeWorker-[A-Za-z0-9_-]{8}\.js$/.test(f));
    expect(workers.length).toBeLessThanOrEqual(1);
    expect(files).toHaveLength(64 + workers.length + chunks().length);
    expect(files).toContain('index.html');
    expect(files).toContain('logo.svg');
    expect(files.filter((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(f))).toHaveLength(1);
    expect(files.filter((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(f))).toHaveLength(1);
    const fonts = files.filter((f) => /\.woff2?$/.test(f));
    expect(fonts).toHaveLength(60);
    for (const f of fonts)
      expect(f).toMatch(/^assets\/(ibm-plex-sans|inter|geist|ibm-plex-mono|jetbrains-mono|fira-code)-[a-z0-9-]+-(wght|400|500|600)-normal-[A-Za-z0-9_-]{8}\.woff2?$/);
  });

  it('loads the GraphQL toolkit only with the GraphQL editor, from chunks that are all in the table', () => {
    const entry = read(files.find((f) => /^assets\/index-.*\.js$/.test(f))!);
    // The toolkit's own error text: none of it is in the script the page starts with.
    expect(entry).not.toContain('Unexpected single quote character');
    // Every script a script imports, on demand or statically between chunks.
    const wanted = [...files.filter((f) => f.endsWith('.js')).map(read).join('\n').matchAll(/(?:import\(\s*|from\s*)["'`]([^"'`]+\.js)["'`]/g)].map((m) => m[1]);
    expect(wanted.length).toBeGreaterThan(0);
    for (const u of wanted) {
      expect(u.startsWith('./')).toBe(true);
      expect(files).toContain(`assets/${u.slice(2)}`);
    }
    expect(chunks().some((c) => /^assets\/GraphQLEditor-/.test(c))).toBe(true);
  });

  it('refers to the script and style sheet by relative paths, script first, with no inline code', () => {
    const html = read('index.html');
    const js = files.find((f) => /^assets\/index-.*\.js$/.test(f))!;
    const css = files.find((f) => f.endsWith('.css'))!;
    expect(html).toMatch(/<html lang="en" data-product="molvek">/);
    expect(html).toContain('<title>Molvek</title>');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    const script = html.indexOf(`<script type="module" crossorigin src="./${js}"></script>`);
    const link = html.indexOf(`<link rel="stylesheet" crossorigin href="./${css}">`);
    expect(script).toBeGreaterThan(0);
    expect(link).toBeGreaterThan(script);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toMatch(/<style|\sstyle=|\son[a-z]+=/);
    expect(html).toContain('<div id="root"></div>');
  });

  it('names only fonts that are in the table, apart from the one face inside the style sheet', () => {
    const css = read(files.find((f) => f.endsWith('.css'))!);
    const urls = [...css.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)].map((m) => m[1]);
    const fontUrls = urls.filter((u) => /woff/.test(u) && !u.startsWith('data:'));
    expect(fontUrls.length).toBe(60);
    for (const u of fontUrls) {
      expect(u.startsWith('./')).toBe(true);
      expect(files).toContain(`assets/${u.slice(2)}`);
    }
    const inlined = urls.filter((u) => u.startsWith('data:font/woff2'));
    expect(inlined).toHaveLength(1);
  });

  it('loads nothing from the network and evaluates no strings as code', () => {
    const js = files.filter((f) => f.endsWith('.js')).map(read).join('\n');
    const css = read(files.find((f) => f.endsWith('.css'))!);
    expect(css).not.toMatch(/url\(\s*['"]?(https?:)?\/\//);
    expect(css).not.toMatch(/@import/);
    expect(js).not.toMatch(/\beval\(|new Function\(/);
    expect(read('index.html')).not.toMatch(/(src|href)="(https?:)?\/\//);
  });
});
