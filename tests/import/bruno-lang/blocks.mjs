// Prints, for each .bru request file named on the command line, what Bruno's own parser reads:
// method, URL, body and auth modes, and the rows (name, value, enabled) of each block.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const { bruToJsonV2 } = createRequire(import.meta.url)('@usebruno/lang');
const rows = (list) => (list ?? []).map((r) => [r.name, r.value, r.enabled]);
const out = {};
for (const file of process.argv.slice(2)) {
  const j = bruToJsonV2(fs.readFileSync(file, 'utf8'));
  const params = j.params ?? [];
  out[file] = {
    method: (j.http?.method ?? 'get').toUpperCase(),
    url: j.http?.url ?? '',
    body: j.http?.body ?? '',
    auth: j.http?.auth ?? '',
    query: rows(params.filter((p) => p.type === 'query')),
    path: rows(params.filter((p) => p.type === 'path')),
    headers: rows(j.headers),
    assert: rows(j.assertions),
    'vars:pre-request': rows(j.vars?.req),
    'vars:post-response': rows(j.vars?.res),
    'body:json': j.body?.json ?? '',
    docs: j.docs ?? '',
  };
}
console.log(JSON.stringify(out));
