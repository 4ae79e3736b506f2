// Builds a bench page (the code-view page here, or the page folder given) with the front end's
// own Vite and plugins into the folder given, for the bench host to compile in. Without the
// front end's packages it writes a page that reports what is missing, so the C++ build never
// depends on npm.
//   node build.mjs <out-folder> [<page-folder>]
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../../ui');
const out = path.resolve(process.argv[2] ?? path.join(here, 'dist'));
const page = path.resolve(process.argv[3] ?? path.join(here, 'page'));
const modules = path.join(ui, 'node_modules');

function placeholder(reason) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, 'index.html'), '<!doctype html><meta charset="utf-8"><script type="module" src="./missing.js"></script>');
  fs.writeFileSync(path.join(out, 'missing.js'), `window.__MOLVEK__.invoke('report', { error: ${JSON.stringify(reason)} });`);
  console.log(`bench_ui page: ${reason}`);
}

if (!fs.existsSync(path.join(modules, 'vite'))) {
  placeholder('ui/node_modules is missing: run scripts/npm-deps.sh, then build again');
  process.exit(0);
}
// The page imports preact and the icons the way the front end does: through its packages.
const link = path.join(path.dirname(page), 'node_modules');
if (!fs.existsSync(link)) fs.symlinkSync(path.relative(path.dirname(link), modules), link, 'dir');

const require = createRequire(path.join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const presetModule = await import(pathToFileURL(require.resolve('@preact/preset-vite')).href);
const preact = presetModule.default?.default ?? presetModule.default ?? presetModule.preact;
await build({
  configFile: false,
  root: page,
  base: './',
  logLevel: 'warn',
  plugins: [preact()],
  worker: { format: 'es' },
  build: { outDir: out, emptyOutDir: true, target: 'es2022', modulePreload: false },
});
