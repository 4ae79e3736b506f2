// Event-stream peer for the streamed-send tests. Serves the same routes over plain
// HTTP/1.1 and, when a certificate is given, over TLS with ALPN h2 and http/1.1.
// Prints one JSON line {"http": port, "https": port} once listening, then records every
// request it receives; GET /_received answers the record as JSON.
//
//   node server.js [--cert file --key file]
'use strict';
const http = require('http');
const http2 = require('http2');
const fs = require('fs');

const args = process.argv.slice(2);
const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };

const received = [];
const held = new Map(); // hold id -> function releasing the last event

// Scripted streams: each step is [delayMs, text]; text is written and flushed as one piece.
const scripts = {
  basic: [[0, 'data: one\n\n'], [20, 'event: tick\ndata: two\nid: 7\nretry: 3000\n\n'], [20, ': a comment\n'], [20, 'data: three\n\n']],
  multiline: [[0, 'data: a\ndata: b\n\n']],
  crlf: [[0, 'data: x\r\n\r\n'], [5, 'data: y\r'], [5, '\n\r\n']],
  cr: [[0, 'data: c1\r\rdata: c2\r\r']],
  bom: [[0, '\xEF\xBB\xBFdata: bom\n\n']],
  unterminated: [[0, 'data: first\n\n'], [10, 'data: last']],
};

function writeSteps(res, steps, done) {
  let i = 0;
  const next = () => {
    if (i >= steps.length) return done();
    const [delay, text] = steps[i++];
    setTimeout(() => {
      if (res.destroyed) return;
      res.write(Buffer.from(text, 'latin1'));
      next();
    }, delay);
  };
  next();
}

function handle(req, res) {
  const url = new URL(req.url, 'http://localhost');
  const path = url.pathname;
  if (path === '/_received') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(received));
  }
  received.push({ method: req.method, path: req.url, httpVersion: req.httpVersion, headers: req.rawHeaders });

  const sse = (status = 200, type = 'text/event-stream') => {
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-cache' });
    if (res.flushHeaders) res.flushHeaders();
  };

  if (path.startsWith('/script/')) {
    const steps = scripts[path.slice('/script/'.length)];
    if (!steps) { res.writeHead(404); return res.end(); }
    sse(Number(url.searchParams.get('status') || 200), url.searchParams.get('type') || 'text/event-stream');
    return writeSteps(res, steps, () => res.end());
  }
  if (path === '/count') { // n small events, as fast as possible
    const n = Number(url.searchParams.get('n') || 10);
    sse();
    for (let i = 0; i < n; i++) res.write(`data: ${i}\n\n`);
    return res.end();
  }
  if (path === '/paced') { // n events, one every `us` microseconds, each carrying its flush time
    const n = Number(url.searchParams.get('n') || 1000);
    const gap = BigInt(Number(url.searchParams.get('us') || 500)) * 1000n;
    sse();
    const epochUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
    let sent = 0;
    let next = process.hrtime.bigint();
    const tick = () => {
      while (sent < n && process.hrtime.bigint() >= next) {
        res.write(`data: ${epochUs()}\n\n`);
        sent++;
        next += gap;
      }
      if (sent >= n) return res.end();
      setImmediate(tick);
    };
    return tick();
  }
  if (path === '/hold') { // two events now; the third only after GET /release?id=...
    const id = url.searchParams.get('id') || 'x';
    sse();
    res.write('data: early-1\n\n');
    res.write('data: early-2\n\n');
    held.set(id, () => { res.write('data: late\n\n'); res.end(); });
    return;
  }
  if (path === '/llm') { // an OpenAI-shaped chat stream: two deltas now, the rest after GET /release?id=...
    const id = url.searchParams.get('id') || 'x';
    const chunk = (o) => `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', model: 'gpt-test', ...o })}\n\n`;
    const delta = (content) => chunk({ choices: [{ index: 0, delta: { content }, finish_reason: null }] });
    sse();
    res.write(chunk({ choices: [{ index: 0, delta: { role: 'assistant' }, finish_reason: null }] }));
    res.write(delta('Hello'));
    res.write(delta(', '));
    held.set(id, () => {
      res.write(delta('**world**'));
      res.write(delta('!'));
      res.write(chunk({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 9, completion_tokens: 4 } }));
      res.write('data: [DONE]\n\n');
      res.end();
    });
    return;
  }
  if (path === '/release') {
    const fn = held.get(url.searchParams.get('id') || 'x');
    held.delete(url.searchParams.get('id') || 'x');
    res.writeHead(fn ? 200 : 404); res.end();
    if (fn) fn();
    return;
  }
  if (path === '/stall') { // one event, then silence until the client goes away
    sse();
    res.write('data: before-stall\n\n');
    return;
  }
  if (path === '/break') { // half an event, then the connection is cut
    sse();
    res.write('data: complete\n\ndata: half');
    return setTimeout(() => { (req.socket || req.stream.session.socket).destroy(); }, 30);
  }
  if (path === '/redirect') {
    res.writeHead(302, { location: '/script/basic' });
    return res.end();
  }
  if (path === '/json') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end('{"ok":true}');
  }
  if (path === '/slow-json') { // headers now, body after `ms`
    res.writeHead(200, { 'content-type': 'application/json' });
    if (res.flushHeaders) res.flushHeaders();
    return setTimeout(() => { if (!res.destroyed) res.end('{"late":true}'); }, Number(url.searchParams.get('ms') || 2000));
  }
  if (path === '/flood') { // hostile: `mb` MiB of one line that never ends (kind=line) or of
    // data lines of one event that never ends (kind=event), then silence until the client leaves
    const kind = url.searchParams.get('kind') || 'line';
    let left = Number(url.searchParams.get('mb') || 4) * 16;
    const chunk = kind === 'line' ? 'x'.repeat(65536) : 'data: ' + 'x'.repeat(65530) + '\n';
    sse();
    res.write(kind === 'line' ? 'data: ' : '');
    const pump = () => {
      while (left > 0 && !res.destroyed) {
        left--;
        if (!res.write(chunk)) return res.once('drain', pump);
      }
    };
    return pump();
  }
  if (path === '/slow-head') { // nothing until `ms` has passed
    return setTimeout(() => { if (!res.destroyed) { sse(); res.end('data: late\n\n'); } }, Number(url.searchParams.get('ms') || 2000));
  }
  res.writeHead(404); res.end();
}

const ports = {};
const plain = http.createServer(handle);
plain.listen(0, '127.0.0.1', () => {
  ports.http = plain.address().port;
  const cert = opt('--cert'), key = opt('--key');
  if (!cert) return console.log(JSON.stringify(ports));
  const tls = http2.createSecureServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key), allowHTTP1: true }, handle);
  tls.listen(0, '127.0.0.1', () => { ports.https = tls.address().port; console.log(JSON.stringify(ports)); });
});
process.stdin.on('end', () => process.exit(0)); // ends with its parent test
process.stdin.resume();
