// `molvek mcp` against a stand-in for the program on the bridge's Unix socket, which answers as
// each case needs: answers the bridge must write again as one line or refuse, connections the
// server closes between calls, a call that never gets an answer, an output nobody reads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const TOKEN = 'c'.repeat(64);
const ANSWER_LIMIT = 64 * 1024 * 1024;
let root, env, server;
// How the stand-in answers one request: (message, req, res) => void. Replaced by each case.
let answer = () => {};
const connections = new Set();
let connectionCount = 0;
const bridges = new Set();  // still running: a failed case leaves its bridge to after()

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'molvek-bridge-'));
  const runtimeDir = join(root, 'run');
  mkdirSync(join(runtimeDir, 'com.tarnwell.molvek'), { recursive: true, mode: 0o700 });
  const appDir = join(root, 'data', 'com.tarnwell.molvek');
  mkdirSync(appDir, { recursive: true });
  writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled: true, port: 7791, token: TOKEN, access: 'read', revealSecrets: false }));
  env = { HOME: root, PATH: process.env.PATH, XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: runtimeDir };
  server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => answer(JSON.parse(Buffer.concat(chunks).toString('utf8')), req, res));
  });
  server.on('connection', (socket) => {
    connectionCount += 1;
    connections.add(socket);
    socket.on('close', () => connections.delete(socket));
  });
  server.keepAliveTimeout = 60_000;
  await new Promise((resolve) => server.listen(join(runtimeDir, 'com.tarnwell.molvek', 'mcp.sock'), resolve));
});

after(() => {
  for (const child of bridges) child.kill();
  for (const s of connections) s.destroy();
  server?.close();
});

const json = (res, text, headers = {}) => res.writeHead(200, { 'content-type': 'application/json', ...headers }).end(text);
const pong = (m, req, res) => json(res, JSON.stringify({ jsonrpc: '2.0', id: m.id, result: {} }));

// The bridge, with its output as raw lines: every line it writes must be one whole JSON value.
function bridge() {
  const child = spawn(process.env.MOLVEK_BINARY, ['mcp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  let rest = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    const parts = (rest + d).split('\n');
    rest = parts.pop();
    for (const line of parts) {
      lines.push(line);
      const m = JSON.parse(line);
      for (const w of [...waiting]) if (w.id === m.id) { waiting.splice(waiting.indexOf(w), 1); w.resolve(m); }
    }
  });
  bridges.add(child);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => { bridges.delete(child); resolve({ code, signal }); }));
  return {
    child, lines,
    send: (m) => child.stdin.write(JSON.stringify(m) + '\n'),
    answer: (id) => new Promise((resolve) => {
      const found = lines.map((l) => JSON.parse(l)).find((m) => m.id === id);
      if (found) resolve(found); else waiting.push({ id, resolve });
    }),
    end: () => { child.stdin.end(); return exited; },
  };
}

test('answers that are not one line as they stand: written again as one line, or refused with the call\'s id', async (t) => {
  const cases = [
    { name: 'line breaks between the tokens', body: (id) => `{\r\n  "jsonrpc": "2.0",\n  "id": ${id},\n  "result": {"text": "a\\nb"}\n}\n`,
      expect: (id) => ({ jsonrpc: '2.0', id, result: { text: 'a\nb' } }) },
    { name: 'a raw line break inside a string', body: (id) => `{"jsonrpc":"2.0","id":${id},"result":{"text":"a\nb"}}`,
      error: /^error decoding response body: / },
    { name: 'not JSON at all', body: () => 'Internal error', error: /^error decoding response body: / },
  ];
  const b = bridge();
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      answer = (m, req, res) => json(res, c.body(m.id));
      b.send({ jsonrpc: '2.0', id: i, method: 'tools/call' });
      const got = await b.answer(i);
      if (c.expect) assert.deepEqual(got, c.expect(i));
      else {
        assert.equal(got.error.code, -32000);
        assert.match(got.error.message, c.error);
      }
    });
  }
  assert.deepEqual(await b.end(), { code: 0, signal: null });
  assert.equal(b.lines.length, cases.length, 'the bridge wrote more than one line for an answer');
});

test('a line of invalid UTF-8 is answered as a parse error and the bridge goes on', async () => {
  answer = pong;
  const b = bridge();
  b.child.stdin.write(Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping","x":"'), Buffer.from([0xff, 0xfe]),
    Buffer.from('"}\n')]));
  b.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  const gone = new Promise((resolve) => b.child.on('exit', () => resolve({ ended: true })));
  assert.deepEqual(await Promise.race([b.answer(2), gone]), { jsonrpc: '2.0', id: 2, result: {} }, 'the bridge ended at the bad line');
  const refused = b.lines.map((l) => JSON.parse(l)).find((m) => m.id === null);
  assert.equal(refused?.error?.code, -32700, 'the bad line was not answered');
  assert.deepEqual(await b.end(), { code: 0, signal: null });
});

test('an answer over the bound is refused, whether its length is told up front or not', async () => {
  const b = bridge();
  answer = (m, req, res) => {
    if (m.method === 'told') {
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': String(ANSWER_LIMIT + 1) });
      res.write('{"jsonrpc":"2.0"');  // the rest never comes: the bridge must not wait for it
      return;
    }
    if (m.method !== 'streamed') return pong(m, req, res);
    res.writeHead(200, { 'content-type': 'application/json' });
    res.on('error', () => {});
    const mib = Buffer.alloc(1 << 20, 'x');
    let sent = 0;
    const more = () => {
      while (sent <= 64 && !res.destroyed) {
        sent += 1;
        if (!res.write(mib)) { res.once('drain', more); return; }
      }
      res.end();
    };
    res.write('{"jsonrpc":"2.0","id":1,"result":"');
    more();
  };
  for (const [id, method] of [[1, 'told'], [2, 'streamed']]) {
    b.send({ jsonrpc: '2.0', id, method });
    const got = await b.answer(id);
    assert.equal(got.error.code, -32000, method);
    assert.equal(got.error.message, `error decoding response body: the answer is longer than ${ANSWER_LIMIT} bytes`, method);
  }
  // The bridge goes on, on a fresh connection.
  b.send({ jsonrpc: '2.0', id: 3, method: 'ping' });
  assert.deepEqual((await b.answer(3)).result, {});
  assert.deepEqual(await b.end(), { code: 0, signal: null });
});

test('calls one after the other share one connection, and a connection the server closes is opened again', async (t) => {
  const cases = [
    { name: 'kept open', close: () => {}, connections: 1 },
    // The server ends the connection once an answer is out (as its idle time-out does).
    { name: 'closed after each answer', close: (req, res) => res.on('finish', () => req.socket.destroy()), connections: 5 },
    // The server closes a kept connection just as the next request arrives, unanswered: the
    // bridge sends that request again on a new connection.
    { name: 'closed when the next request arrives', close: () => {}, dropSecond: true, connections: 5 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const served = new WeakMap();
      answer = (m, req, res) => {
        const n = (served.get(req.socket) ?? 0) + 1;
        served.set(req.socket, n);
        if (c.dropSecond && n > 1) { req.socket.destroy(); return; }
        c.close(req, res);
        pong(m, req, res);
      };
      const before = connectionCount;
      const b = bridge();
      for (let id = 1; id <= 5; id++) {
        b.send({ jsonrpc: '2.0', id, method: 'ping' });
        assert.deepEqual(await b.answer(id), { jsonrpc: '2.0', id, result: {} });
      }
      assert.equal(connectionCount - before, c.connections);
      assert.deepEqual(await b.end(), { code: 0, signal: null });
    });
  }
});

test('a call the server never answers holds up nothing, and the end of input still ends the bridge at once', async () => {
  let hung;
  const asked = new Promise((resolve) => { hung = resolve; });
  answer = (m, req, res) => (m.method === 'hang' ? hung() : pong(m, req, res));
  const b = bridge();
  b.send({ jsonrpc: '2.0', id: 'hung', method: 'hang' });
  await asked;
  b.send({ jsonrpc: '2.0', id: 'ping', method: 'ping' });
  assert.deepEqual((await b.answer('ping')).result, {});
  const start = Date.now();
  assert.deepEqual(await b.end(), { code: 0, signal: null });
  assert.ok(Date.now() - start < 5000, `the bridge took ${Date.now() - start} ms to end`);
  assert.equal(b.lines.length, 1, 'the bridge wrote something for the call that was never answered');
});

test('an output nobody reads any more does not end the bridge', async () => {
  let answered;
  const out = new Promise((resolve) => { answered = resolve; });
  answer = (m, req, res) => { res.on('finish', answered); pong(m, req, res); };
  const b = bridge();
  b.child.stdout.destroy();
  b.send({ jsonrpc: '2.0', id: 1, method: 'ping' });
  await out;
  // The answer's write fails; the bridge ends as its input does, with status 0.
  assert.deepEqual(await b.end(), { code: 0, signal: null });
});

test('a client that stops reading: the end of input still ends the bridge, within its bound', async () => {
  let sent;
  const out = new Promise((resolve) => { sent = resolve; });
  const big = `{"jsonrpc":"2.0","id":1,"result":"${'x'.repeat(16 << 20)}"}`;
  answer = (m, req, res) => { res.on('finish', sent); json(res, big); };
  const b = bridge();
  b.child.stdout.pause();
  b.send({ jsonrpc: '2.0', id: 1, method: 'tools/call' });
  await out;
  const start = Date.now();
  assert.deepEqual(await b.end(), { code: 0, signal: null });
  assert.ok(Date.now() - start < 5000, `the bridge took ${Date.now() - start} ms to end`);
});

// The agent closes its input while a call it sent is still being carried out: the bridge
// half-closes its connection, as the agent's end reaches the program over HTTP, and writes the
// answer the program gives before it ends; a call the program withdraws at the half-close (one
// still waiting for the user) writes nothing, and holds up nothing.
test('the end of input with calls in flight: the answer of one carried out is written before the bridge ends', async (t) => {
  server.httpAllowHalfOpen = true;
  t.after(() => { server.httpAllowHalfOpen = false; });
  const cases = [
    { name: 'carried out, answered a second later', method: 'slow', lines: 1 },
    { name: 'withdrawn as the input ends', method: 'waiting', lines: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let arrived;
      const asked = new Promise((resolve) => { arrived = resolve; });
      let halfClosed = false;
      answer = (m, req, res) => {
        arrived();
        req.socket.once('end', () => {
          halfClosed = true;
          // The program answers what acted; it closes unanswered a call it withdrew.
          if (m.method === 'slow') setTimeout(() => pong(m, req, res), 1000);
          else req.socket.destroy();
        });
      };
      const b = bridge();
      b.send({ jsonrpc: '2.0', id: c.method, method: c.method });
      await asked;
      const start = Date.now();
      assert.deepEqual(await b.end(), { code: 0, signal: null });
      assert.ok(halfClosed, 'the bridge did not half-close its connection');
      assert.equal(b.lines.length, c.lines, `the bridge wrote ${JSON.stringify(b.lines)}`);
      if (c.lines) assert.deepEqual(JSON.parse(b.lines[0]), { jsonrpc: '2.0', id: c.method, result: {} });
      assert.ok(Date.now() - start < 5000, `the bridge took ${Date.now() - start} ms to end`);
    });
  }
});
