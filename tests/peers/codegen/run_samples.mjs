// Runs the generated JavaScript samples of many folders in one Node process, one after another:
// each folder gets out.txt (what the sample printed or threw) and status (0 or 1).
// Usage: node run_samples.mjs fetch|axios FOLDER...   (axios wants NODE_PATH to reach axios)
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [kind, ...folders] = process.argv.slice(2);

// A fetch sample is a module whose top-level await ends with its request; an axios sample is a
// CommonJS script whose async function is started last, so its promise is returned and awaited.
async function run(folder) {
  if (kind === 'fetch') return import(pathToFileURL(`${folder}/sample.mjs`).href);
  const file = `${folder}/sample.cjs`;
  const source = readFileSync(file, 'utf8').replace(/^\(async \(\) => \{/m, 'return (async () => {');
  return new Function('require', source)(createRequire(file));
}

for (const folder of folders) {
  const lines = [];
  const { log, error } = console;
  console.log = console.error = (...args) => lines.push(args.map(String).join(' '));
  let status = 0;
  try {
    await run(folder);
  } catch (e) {
    lines.push(String(e?.stack ?? e));
    status = 1;
  }
  Object.assign(console, { log, error });
  writeFileSync(`${folder}/out.txt`, `${lines.join('\n')}\n`);
  writeFileSync(`${folder}/status`, String(status));
}
process.exit(0);  // idle keep-alive sockets would hold the process
