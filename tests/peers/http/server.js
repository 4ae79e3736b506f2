// Test peer for the HTTP send pipeline: plain HTTP, HTTPS with TLS 1.2 only and 1.3 only,
// an HTTP/2 server that also speaks HTTP/1.1 and one that speaks only h2. Every request is
// recorded (method, URL, headers in wire order, body) and served back on GET /__log.
// Usage: node server.js CERT KEY   (prints one JSON line with the ports, then serves).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const http2 = require('http2');
const zlib = require('zlib');

const [certFile, keyFile] = process.argv.slice(2);
const tlsFiles = certFile ? { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) } : null;
const log = [];
let ports = {};

function record(server, req, body) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
  log.push({ server, method: req.method, url: req.url, httpVersion: req.httpVersion, headers, body: body.toString('latin1') });
}

function target(name, path) {
  const scheme = name === 'plain' ? 'http' : 'https';
  return `${scheme}://127.0.0.1:${ports[name]}${path}`;
}

function route(server, req, res, body) {
  const url = new URL(req.url, 'http://x');
  const q = url.searchParams;
  const parts = url.pathname.split('/').filter(Boolean);
  const send = (status, headers, data) => { res.writeHead(status, headers); res.end(data); };
  switch (parts[0]) {
    case 'echo': return send(200, { 'content-type': 'text/plain' }, 'ok');
    case 'json': return send(200, { 'content-type': 'application/json' }, JSON.stringify(Object.fromEntries(q)));  // the query as an object
    case 'status': return send(Number(parts[1]), {}, 'status ' + parts[1]);
    case 'redirect': {  // /redirect/307?to=/echo  or ?to=abs  or ?server=tls13&to=/echo
      let to = q.get('to') || '/echo';
      if (q.get('server')) to = target(q.get('server'), to);
      return send(Number(parts[1]), { location: to }, 'moving');
    }
    case 'chain': {  // /chain/N redirects N times, then answers; ?close=1 closes after each hop
      const n = Number(parts[1]);
      const close = q.get('close') ? { connection: 'close' } : {};
      if (n <= 0) return send(200, close, 'end of chain');
      return send(302, { ...close, location: `/chain/${n - 1}${url.search}` }, '');
    }
    case 'raw-location': {  // a Location with a byte outside visible ASCII
      res.writeHead(302, [['location', Buffer.from('/echo\u00e9', 'latin1').toString('latin1')]]);
      return res.end();
    }
    case 'coded': {
      const text = 'hello, compressed world '.repeat(20);
      const enc = parts[1];
      const data = enc === 'gzip' ? zlib.gzipSync(text) : enc === 'deflate' ? zlib.deflateSync(text) : zlib.brotliCompressSync(text);
      return send(200, { 'content-encoding': enc, 'content-length': data.length, 'content-type': 'text/plain' }, data);
    }
    case 'chunked': {
      res.writeHead(200, { 'content-type': 'text/plain' });
      let i = 0;
      const t = setInterval(() => { res.write(`piece ${i}\n`); if (++i === 5) { clearInterval(t); res.end(); } }, 25);
      return;
    }
    case 'slow-head': return setTimeout(() => send(200, {}, 'late'), Number(q.get('ms') || 2000));
    case 'slow-body': {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.write('first ');
      const t = setTimeout(() => res.end('last'), Number(q.get('ms') || 2000));
      res.on('close', () => clearTimeout(t));
      return;
    }
    case 'cut-body': {  // promises more than it sends, then closes
      res.writeHead(200, { 'content-length': 100 });
      res.write('only a part');
      return setTimeout(() => res.socket.destroy(), 20);
    }
    case 'bytes': return send(200, { 'content-type': 'application/octet-stream' }, Buffer.from([0x61, 0xff, 0xfe, 0x62]));
    case 'empty': return send(200, {}, '');
    case 'cookies': {  // /cookies then redirect to /echo on the same server
      res.writeHead(Number(q.get('status') || 200), [
        ['set-cookie', 'a=1; Path=/'],
        ['set-cookie', 'b="two"; Path=/; HttpOnly'],
        ['set-cookie', 'gone=x; Max-Age=0'],
        ['location', '/echo'],
      ]);
      return res.end();
    }
    case 'big-header': {  // /big-header?mb=N  one header of N MiB of 'x'
      res.writeHead(200, { 'x-big': 'x'.repeat(Number(q.get('mb') || 1) << 20) });
      return res.end('after the head');
    }
    case 'big': {  // /big?mb=N  N MiB of 'x'
      const chunk = Buffer.alloc(1 << 20, 'x');
      const n = Number(q.get('mb') || 1);
      res.writeHead(200, { 'content-length': n * chunk.length });
      for (let i = 0; i < n; i++) res.write(chunk);
      return res.end();
    }
    // Hostile answers: bodies that inflate past what they announce, heads that announce more
    // than they send, redirects whose body never ends.
    case 'inflate': {  // /inflate?kb=N  N KiB of 'x', gzip-coded
      const data = zlib.gzipSync(Buffer.alloc(Number(q.get('kb')) * 1024, 'x'));
      return send(200, { 'content-encoding': 'gzip', 'content-length': data.length }, data);
    }
    case 'announce': {  // /announce?bytes=N  announces N bytes, sends ten, then holds
      res.writeHead(200, { 'content-length': q.get('bytes') });
      res.write('0123456789');
      return;
    }
    case 'slow-redirect': {  // /slow-redirect?ms=N  a 302 whose body ends after N ms
      res.writeHead(302, { location: '/echo', 'content-length': 2 });
      res.write('a');
      const t = setTimeout(() => res.end('b'), Number(q.get('ms') || 5000));
      res.on('close', () => clearTimeout(t));
      return;
    }
    case 'big-redirect': {  // /big-redirect?mb=N  a 302 with N MiB of body, sent at once
      const data = Buffer.alloc(Number(q.get('mb') || 4) << 20, 'r');
      return send(302, { location: '/echo', 'content-length': data.length }, data);
    }
    case 'reflect': {  // /reflect/<spelling>: a 404 page echoing the request body (or x-api-key) as a host would
      const v = body.length ? body.toString('utf8') : (req.headers['x-api-key'] || '');
      const bytes = Buffer.from(v, 'utf8');
      const half = Math.floor(v.length / 2);
      const hex = (c) => c.toString(16).toUpperCase().padStart(2, '0');
      const units = (t, f) => Array.from({ length: t.length }, (_, i) => f(t.charCodeAt(i), t[i])).join('');
      const spelled = {
        raw: v,
        pct: encodeURIComponent(v),
        'pct-lower': encodeURIComponent(v).replace(/%[0-9A-F]{2}/g, (m) => m.toLowerCase()),
        form: new URLSearchParams({ k: v }).toString().slice(2),
        path: v.replace(/[+= ]/g, (c) => '%' + hex(c.charCodeAt(0))),
        'json-u': units(v, (u, c) => (/[A-Za-z0-9]/.test(c) ? c : '\\u' + u.toString(16).padStart(4, '0'))),
        'json-slash': JSON.stringify(v).slice(1, -1).replace(/\//g, '\\/'),
        html: v.replace(/[^A-Za-z0-9]/gu, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c] || '&#' + c.codePointAt(0) + ';'),
        'html-hex': v.replace(/[^A-Za-z0-9]/gu, (c) => '&#x' + c.codePointAt(0).toString(16) + ';'),
        basic: (req.headers.authorization || '').replace(/^Basic /, ''),
        // Layers and other forms: percent with JSON's "\/", a percent-encoded URL holding the
        // value percent-encoded, base64, hex, capitals, UTF-8 misread as Latin-1 and JSON-escaped,
        // UTF-16, "\x", quoted-printable, "&#37;" for "%", "&amp;" before entities, a zero-width
        // space or soft hyphen inside, the value over two JSON strings, NFD.
        'pct-jslash': encodeURIComponent(v).replace(/%2F/g, '\\/'),
        double: encodeURIComponent('https://app.test/cb?k=' + encodeURIComponent(v)),
        b64: bytes.toString('base64'),
        b64url: bytes.toString('base64url'),
        hex: bytes.toString('hex'),
        HEX: bytes.toString('hex').toUpperCase(),
        upper: v.toUpperCase(),
        'json-latin1': units(bytes.toString('latin1'), (u, c) => (u < 0x80 ? c : '\\u' + u.toString(16).padStart(4, '0'))),
        utf16le: Buffer.from(v, 'utf16le'),
        utf16be: Buffer.from(v, 'utf16le').swap16(),
        x: Array.from(bytes, (b) => (/[A-Za-z0-9]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '\\x' + hex(b))).join(''),
        qp: Buffer.from(Array.from(bytes, (b) => (b === 0x3d || b >= 0x80 ? '=' + hex(b) : String.fromCharCode(b))).join(''), 'latin1'),
        'html-pct': encodeURIComponent(v).replace(/%/g, '&#37;'),
        'html-amp': v.replace(/[^A-Za-z0-9]/gu, (c) => '&amp;#' + c.codePointAt(0) + ';'),
        zwsp: v.slice(0, half) + '\u200b' + v.slice(half),
        shy: v.slice(0, half) + '\u00ad' + v.slice(half),
        'json-zw': JSON.stringify(v.slice(0, half)).slice(1, -1) + '\\u200b' + JSON.stringify(v.slice(half)).slice(1, -1),
        'json-split': JSON.stringify(v.slice(0, half)).slice(1, -1) + '", "' + JSON.stringify(v.slice(half)).slice(1, -1),
        nfd: v.normalize('NFD'),
      }[parts[1]];
      const type = parts[1].startsWith('json') ? 'application/json' : parts[1].startsWith('html') ? 'text/html' : 'text/plain';
      const around = type === 'application/json' ? ['{"error":"no such key","key":"', '"}'] : ['Not found: /k=', ''];
      const page = Buffer.concat([Buffer.from(around[0]), Buffer.isBuffer(spelled) ? spelled : Buffer.from(String(spelled)), Buffer.from(around[1])]);
      // The header echo stays ASCII (a header carries no UTF-8).
      return send(404, { 'content-type': type, 'x-echo-key': encodeURIComponent(v) }, page);
    }
    case 'token-error':  // a token endpoint whose error echoes the credential it was sent
      return send(401, { 'content-type': 'application/json' },
        JSON.stringify({ error: 'invalid_client', error_description: 'no client for ' + (req.headers.authorization || '') }));
    case 'token-answer': return send(200, { 'content-type': 'application/json' },
      JSON.stringify({ access_token: 'at-' + (q.get('t') || 'Q7mP2xL9vR4kT8wZ'), token_type: 'Bearer', expires_in: 3600 }));
    default: return send(404, {}, 'no route');
  }
}

function handler(server) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      if (req.url === '/__log') return res.end(JSON.stringify(log));
      if (req.url === '/__reset') { log.length = 0; return res.end('[]'); }
      record(server, req, body);
      route(server, req, res, body);
    });
  };
}

function listen(name, server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => { ports[name] = server.address().port; resolve(); }));
}

(async () => {
  const waits = [listen('plain', http.createServer(handler('plain')))];
  if (tlsFiles) {
    waits.push(listen('tls12', https.createServer({ ...tlsFiles, minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2' }, handler('tls12'))));
    waits.push(listen('tls13', https.createServer({ ...tlsFiles, minVersion: 'TLSv1.3' }, handler('tls13'))));
    waits.push(listen('h2both', http2.createSecureServer({ ...tlsFiles, allowHTTP1: true }, handler('h2both'))));
    waits.push(listen('h2only', http2.createSecureServer({ ...tlsFiles, allowHTTP1: false, unknownProtocolTimeout: 50 }, handler('h2only'))));
  }
  await Promise.all(waits);
  process.stdout.write(JSON.stringify(ports) + '\n');
})();
process.stdin.on('end', () => process.exit(0));  // the test closing our stdin ends us
process.stdin.resume();
