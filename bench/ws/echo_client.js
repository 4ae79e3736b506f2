// The baseline of the echo benchmark: the npm ws client doing the same round trips.
// Usage: node echo_client.js URL COUNT SIZE; prints {"median": ms, "p99": ms}.
'use strict';
const path = require('path');
const WebSocket = require(path.join(__dirname, '../../tests/peers/ws/node_modules/ws'));

const [url, count, size] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const payload = 'x'.repeat(size);
const socket = new WebSocket(url);
const times = [];
let sentAt = 0n;
const next = () => {
  sentAt = process.hrtime.bigint();
  socket.send(payload);
};
socket.on('open', next);
socket.on('message', () => {
  times.push(Number(process.hrtime.bigint() - sentAt) / 1e6);
  if (times.length < count) return next();
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.floor(q * (times.length - 1))];
  process.stdout.write(JSON.stringify({ median: at(0.5), p99: at(0.99) }) + '\n');
  socket.close();
});
socket.on('close', () => process.exit(0));
