// Test peer for contract documents: serves the shop fixtures, counts each fetch, answers a
// missing document, a failing server, a compressed answer far larger once inflated, and the
// shop's own endpoints in a form that follows the contract and in one that breaks it.
// Usage: node server.js FIXTURES_DIR   (prints {"http": PORT}, then serves until stdin closes).
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');

const dir = process.argv[2];
const hits = {};
// Made before listening, at the fastest level: 33 MiB of blanks inside a JSON string, gzip-compressed.
const bomb = zlib.gzipSync(Buffer.concat([Buffer.from('{"openapi": "'), Buffer.alloc(33 << 20, 0x20), Buffer.from('", "paths": {}}')]),
                           { level: 1 });

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  hits[url.pathname] = (hits[url.pathname] || 0) + 1;
  const send = (status, headers, body) => { res.writeHead(status, headers); res.end(body); };
  switch (url.pathname) {
    case '/shop.json': return send(200, { 'content-type': 'application/json' }, fs.readFileSync(path.join(dir, 'shop.json')));
    case '/shop.yaml': return send(200, { 'content-type': 'application/yaml' }, fs.readFileSync(path.join(dir, 'shop.yaml')));
    case '/accept': return send(200, { 'content-type': 'text/plain' }, req.headers.accept || '');
    case '/broken': return send(500, {}, 'no');
    case '/latin1': return send(200, { 'content-type': 'application/json' }, Buffer.from([0x7b, 0xe9, 0x7d]));
    case '/bomb': return send(200, { 'content-type': 'application/json', 'content-encoding': 'gzip' }, bomb);
    case '/v1/items': {
      const good = url.searchParams.get('broken') === null;
      const body = good ? [{ id: 1, name: 'Tea', kind: 'food' }] : [{ id: 'one', name: 'Tea', kind: 'toy' }];
      return send(200, good ? { 'content-type': 'application/json', 'x-total': '1' } : { 'content-type': 'application/json' },
                  JSON.stringify(body));
    }
    case '/__hits': return send(200, { 'content-type': 'application/json' }, JSON.stringify(hits));
    default: return send(404, {}, 'not here');
  }
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ http: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
