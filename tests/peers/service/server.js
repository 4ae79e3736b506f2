// Stand-in for the product's web service: "/api/feedback", the release feed
// "/api/update/{target}/{arch}/{bundle}/{version}" and package downloads under "/pkg/".
// Every request is recorded (method, url, headers, body) and served back on GET /__log.
// The answers are set by POST /__set with a JSON object that is merged into the settings:
//   feedback: {status, body, headers}            answer of POST /api/feedback (default 201)
//   feed:     {status, body, headers, delayMs}   answer of the feed (default 204, no update)
//   packages: {name: {file} | {size, noLength, cutAt, lie, pauseMs}}  GET /pkg/name: a file's bytes,
//             or `size` zero bytes streamed in 64 KiB chunks; noLength leaves out Content-Length;
//             cutAt closes the connection after that many bytes; lie announces this size instead
//             of the real one; pauseMs waits that long before each chunk; status answers another
//             status than 200 with those bytes
// GET /redirect?to=URL answers 302 to URL. Usage: node server.js (prints {"http": port}).
'use strict';
const fs = require('fs');
const http = require('http');

const log = [];
let settings = { feedback: { status: 201, body: '' }, feed: { status: 204, body: '' }, packages: {} };

function record(req, body) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
  log.push({ method: req.method, url: req.url, headers, body: body.toString('utf8') });
}

function answer(res, spec) {
  const body = typeof spec.body === 'string' ? spec.body : JSON.stringify(spec.body ?? '');
  res.writeHead(spec.status ?? 200, { 'content-type': 'application/json', ...(spec.headers || {}) });
  res.end(body);
}

function sendPackage(res, spec) {
  if (spec.file) {
    const data = fs.readFileSync(spec.file);
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
    return res.end(data);
  }
  const size = spec.size || 0;
  const headers = { 'content-type': 'application/octet-stream' };
  if (!spec.noLength) headers['content-length'] = spec.lie ?? size;
  res.writeHead(spec.status ?? 200, headers);
  const limit = spec.cutAt ?? size;
  const chunk = Buffer.alloc(64 * 1024);
  let sent = 0;
  const pump = () => {
    while (sent < limit) {
      const n = Math.min(chunk.length, limit - sent);
      sent += n;
      const more = res.write(n === chunk.length ? chunk : chunk.subarray(0, n));
      if (spec.pauseMs) return setTimeout(pump, spec.pauseMs);
      if (!more) return res.once('drain', pump);
    }
    // A cut or a lie ends the connection once the bytes are out, short of the announced size.
    if (spec.cutAt !== undefined || spec.lie !== undefined) return res.socket.end();
    res.end();
  };
  res.socket.on('error', () => {});
  pump();
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/__log') return answer(res, { body: log });
    if (url.pathname === '/__set') {
      settings = { ...settings, ...JSON.parse(body.toString('utf8')) };
      return answer(res, { body: 'ok' });
    }
    record(req, body);
    if (url.pathname === '/redirect') {
      res.writeHead(302, { location: url.searchParams.get('to') });
      return res.end();
    }
    if (req.method === 'POST' && url.pathname === '/api/feedback') return answer(res, settings.feedback);
    if (url.pathname.startsWith('/api/update/')) {
      const spec = settings.feed;
      if (spec.delayMs) return setTimeout(() => answer(res, spec), spec.delayMs);
      return answer(res, spec);
    }
    if (url.pathname.startsWith('/pkg/')) {
      const spec = settings.packages[url.pathname.slice(5)];
      if (spec) return sendPackage(res, spec);
    }
    answer(res, { status: 404, body: { error: 'not found' } });
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ http: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
