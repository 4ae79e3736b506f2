// Test peer for the load tester. Counts every request it answers by path (and by path and query
// when it has one) and serves the counts
// on GET /__counts (not counted).
//   /flaky        every tenth request answers 500, the others 200
//   /login        sets the cookie u=N (N counts logins) and answers {"token": "N"}
//   /whoami       answers {"cookie": the request's Cookie header or ""}
//   /slow?ms=N    answers after N milliseconds
//   /reset        closes the connection without an answer
//   /flood?mib=N  answers "MARK" and then N MiB of "x" (a server that floods its clients)
//   /claim        keeps the request's cookie u=… or sets a new u=N (one identity per client)
//   /mine         ties the connection to the first Cookie header it carried here and answers
//                 409 when a later request on it carries another; counts such connections
//                 under "/mine connections"
//   /echo         answers {method, url, body, headers: content-type, content-length, x-a, x-b}
//                 as received, and keeps it with every header as sent (the last 1,000)
//                 for GET /__seen (not counted)
//   /tls          answers {reused}: whether the TLS session was resumed (false over http)
//   /bye          answers and closes the connection (Connection: close)
//   /peer         answers {cn}: the common name of the client certificate ("" without one)
//   /redirect?code=N&to=URL  reads the body, then answers N with Location URL
// Usage: node server.js [CERT KEY [CERT2 KEY2 [CA]]]: prints {"http": PORT} and, given
// certificate files, {"https": PORT} serving CERT, {"https2": PORT} serving CERT2 and
// {"mtls": PORT} serving CERT to clients with a certificate CA issued, each the same handler;
// then serves until stdin closes.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const counts = {};
const seen = [];
let flaky = 0;
let logins = 0;

const handler = (req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/__counts') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(counts));
  }
  if (url.pathname === '/__seen') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(seen));
  }
  counts[url.pathname] = (counts[url.pathname] || 0) + 1;
  if (url.search) counts[req.url] = (counts[req.url] || 0) + 1;
  const json = (status, value, headers = {}) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(value));
  };
  switch (url.pathname) {
    case '/flaky': {
      const n = ++flaky;
      return json(n % 10 === 0 ? 500 : 200, { n });
    }
    case '/login': {
      const n = String(++logins);
      return json(200, { token: n }, { 'set-cookie': `u=${n}; Path=/` });
    }
    case '/claim': {
      if (/(^|; )u=/.test(req.headers.cookie || '')) return json(200, { cookie: req.headers.cookie });
      const n = String(++logins);
      return json(200, { token: n }, { 'set-cookie': `u=${n}; Path=/` });
    }
    case '/mine': {
      const cookie = req.headers.cookie || '';
      if (req.socket.owner === undefined) {
        req.socket.owner = cookie;
        counts['/mine connections'] = (counts['/mine connections'] || 0) + 1;
      }
      return json(req.socket.owner === cookie ? 200 : 409, { owner: req.socket.owner, cookie });
    }
    case '/whoami':
      return json(200, { cookie: req.headers.cookie || '' });
    case '/tls':
      return json(200, { reused: typeof req.socket.isSessionReused === 'function' && req.socket.isSessionReused() });
    case '/peer': {
      const peer = typeof req.socket.getPeerCertificate === 'function' ? req.socket.getPeerCertificate() : null;
      return json(200, { cn: (peer && peer.subject && peer.subject.CN) || '' });
    }
    case '/bye':
      return json(200, { bye: true }, { connection: 'close' });
    case '/slow':
      return setTimeout(() => json(200, { slow: true }), Number(url.searchParams.get('ms') || 1000));
    case '/reset':
      return req.socket.destroy();
    case '/flood': {
      const block = Buffer.alloc(1 << 20, 'x');
      const mib = Number(url.searchParams.get('mib') || 1);
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': String(4 + mib * block.length) });
      res.write('MARK');
      for (let i = 0; i < mib; i++) res.write(block);
      return res.end();
    }
    case '/redirect':
      req.resume();
      return req.on('end', () => {
        res.writeHead(Number(url.searchParams.get('code')), { location: url.searchParams.get('to'), 'content-length': '0' });
        res.end();
      });
    case '/echo': {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      return req.on('end', () => {
        const headers = {};
        for (const name of ['content-type', 'content-length', 'x-a', 'x-b']) {
          if (req.headers[name] !== undefined) headers[name] = req.headers[name];
        }
        const record = { method: req.method, url: req.url, body: Buffer.concat(chunks).toString('latin1'), headers };
        seen.push({ ...record, sent: req.rawHeaders });  // what came, every header
        if (seen.length > 1000) seen.shift();
        json(200, record);
      });
    }
    default:
      return json(404, { missing: url.pathname });
  }
};
const files = process.argv.slice(2);
const servers = { http: http.createServer(handler) };
if (files.length >= 2) servers.https = https.createServer({ cert: fs.readFileSync(files[0]), key: fs.readFileSync(files[1]) }, handler);
if (files.length >= 4) servers.https2 = https.createServer({ cert: fs.readFileSync(files[2]), key: fs.readFileSync(files[3]) }, handler);
if (files.length >= 5) {
  servers.mtls = https.createServer({ cert: fs.readFileSync(files[0]), key: fs.readFileSync(files[1]),
    ca: fs.readFileSync(files[4]), requestCert: true, rejectUnauthorized: true }, handler);
}
const ports = {};
Promise.all(Object.entries(servers).map(([name, server]) => new Promise((resolve) => {
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => {
    ports[name] = server.address().port;
    resolve();
  });
}))).then(() => process.stdout.write(JSON.stringify(ports) + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
