// The npm ws server as a test peer: echoes every message with its type, answers "headers"
// with the upgrade request's raw headers as JSON, and "close CODE REASON" by closing with
// them, "flood COUNT SIZE" with COUNT messages of SIZE bytes, "stream SIZE" with messages of SIZE
// bytes for as long as the connection is open, "pings COUNT" with COUNT pings. Sets a cookie on the upgrade and picks the first subprotocol offered.
// Usage: node server.js [--tls KEY CERT CA] [--force-extension]   (TLS: a client certificate is required;
// --force-extension: a hostile server that turns on permessage-deflate whether or not it was offered)
// Prints {"ws": PORT} once listening on 127.0.0.1; ends when standard input closes.
'use strict';
// A client that goes mid-flood fails every write still queued for it, each with an error whose
// stack nobody reads; with stacks, a flood's worth of them held up the next connection for seconds.
Error.stackTraceLimit = 0;
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const tls = args[0] === '--tls';
const forceExtension = args.includes('--force-extension');
const server = tls
  ? https.createServer({
      key: fs.readFileSync(args[1]),
      cert: fs.readFileSync(args[2]),
      ca: fs.readFileSync(args[3]),
      requestCert: true,
      rejectUnauthorized: true,
    })
  : http.createServer();

const wss = new WebSocketServer({
  server,
  maxPayload: 128 * 1024 * 1024,
  handleProtocols: (protocols) => (protocols.size ? [...protocols][0] : false),
});
wss.on('headers', (headers) => {
  headers.push('Set-Cookie: peer=ws; Path=/');
  if (forceExtension) headers.push('Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover');
});
wss.on('connection', (socket, request) => {
  socket.on('message', (data, isBinary) => {
    const text = isBinary ? null : data.toString();
    if (text === 'headers') return socket.send(JSON.stringify(request.rawHeaders));
    if (text !== null && text.startsWith('flood ')) {
      const [, count, size] = text.split(' ').map(Number);
      const payload = 'f'.repeat(size);
      // In turns of 256 KiB, and only while the socket is open: each message still queued when a
      // client goes mid-flood costs this process an error with its stack, and a whole flood of
      // them held up the next connection for seconds.
      let sent = 0;
      const open = () => socket.readyState === socket.OPEN && !socket._socket.destroyed;
      const pump = () => {
        while (sent < count && open() && socket.bufferedAmount < (256 << 10)) {
          socket.send(payload);
          sent += 1;
        }
        if (sent < count && open()) setImmediate(pump);
      };
      return pump();
    }
    if (text !== null && text.startsWith('stream ')) {
      const payload = 's'.repeat(Number(text.split(' ')[1]));
      const pump = () => {
        while (socket.readyState === socket.OPEN && socket.bufferedAmount < (4 << 20)) socket.send(payload);
        if (socket.readyState === socket.OPEN) setImmediate(pump);
      };
      return pump();
    }
    if (text !== null && text.startsWith('pings ')) {
      const count = Number(text.split(' ')[1]);
      for (let i = 0; i < count; i++) socket.ping();
      return;
    }
    if (text !== null && text.startsWith('close ')) {
      const [, code, ...reason] = text.split(' ');
      return socket.close(Number(code), reason.join(' '));
    }
    socket.send(data, { binary: isBinary });
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ ws: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
