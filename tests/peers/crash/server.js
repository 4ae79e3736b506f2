// Stand-in for the product's web service on 127.0.0.1: takes POST /api/crash and
// /api/feedback, records what it received and answers as scripted.
//   GET  /__script?answers=500,201,hang  answers used in turn for the next posts: a status
//                   number, "hang" (never answers) or "redirect" (302 to /elsewhere); once
//                   the list is used up every post is answered 201.
//   GET  /__log     the posts received so far: [{method, path, headers, body}]
//   DELETE /__log   forgets them.
// Usage: node server.js   (prints {"http": PORT} once it listens).
'use strict';
const http = require('http');

let script = [];
let log = [];

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const path = req.url.split('?')[0];
    if (path === '/__script') {
      const answers = new URL(req.url, 'http://x').searchParams.get('answers') || '';
      script = answers.split(',').filter(Boolean).map((a) => (/^\d+$/.test(a) ? Number(a) : a));
      res.writeHead(200).end('ok');
      return;
    }
    if (path === '/__log') {
      if (req.method === 'DELETE') log = [];
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(log));
      return;
    }
    log.push({ method: req.method, path, headers: req.headers, body });
    const answer = script.length > 0 ? script.shift() : 201;
    if (answer === 'hang') return;  // the client's time limit ends it
    if (answer === 'redirect') {
      res.writeHead(302, { location: '/elsewhere' }).end();
      return;
    }
    res.writeHead(answer, { 'content-type': 'application/json' }).end('{"error":"scripted"}');
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ http: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
