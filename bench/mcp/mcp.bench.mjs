// 1,000 tools/call of list_requests over a 5,000-request workspace through the official SDK
// client, against a bare Node server answering the very same reply bytes to the same client
// (goal: at most 1.0x over HTTP, and at most 1.5x through the `molvek mcp` bridge), beside
// controls as multiples of ping: the client's own JSON.parse of the bytes, the bare server to a
// plain fetch; and ping through the bridge against ping over HTTP (goal: at most 1.5x). Beside
// the bridge's row, the same bytes from a bare Node server over stdio to the same client: what
// the stdio transport alone costs.
// The first list_requests after an edit that leaves the collections alone (a send_request's
// history entry, a set_variable in an environment), each against the same bare server, timed in
// the same loop (goal: mean at most 1.0x). `--only=after` runs these rows alone.
// Then a flood, 10 requests of 1,000 unknown-tool calls at once, 63 connections of
// list_requests calls at once (three runs), and 63 connections of get_request calls whose
// ~747 KB answer each call puts together anew (four runs), while the window's trivial command
// is sent every 10 ms (goal: it never waits over 100 ms in any run), with the server's memory.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import readline from 'node:readline';
import net from 'node:net';
import { createServer } from 'node:http';
import { Worker } from 'node:worker_threads';

const require = createRequire(join(process.env.MOLVEK_SOURCE_DIR, 'tests/peers/mcp/package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

// MOLVEK_BENCH_QUICK (make test): few calls over few requests, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const CALLS = QUICK ? 20 : Number(process.env.MCP_BENCH_CALLS ?? 1000);
const ONLY_AFTER = process.argv.includes('--only=after');
const TOKEN = 'b'.repeat(64);

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const root = mkdtempSync(join(tmpdir(), 'molvek-mcp-bench-'));
const dataHome = join(root, 'data');
const runtimeDir = join(root, 'run');
mkdirSync(runtimeDir, { mode: 0o700 });
const appDir = join(dataHome, 'com.tarnwell.molvek');
mkdirSync(appDir, { recursive: true });
writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled: true, port, token: TOKEN, access: 'read', revealSecrets: false }));

// 5,000 requests in 200 folders of one collection, with a secret-named query value to mask.
const folders = Array.from({ length: 200 }, (_, i) => ({ id: `f${i}`, name: `Folder ${i}`, auth: { type: 'inherit' }, headers: [], description: '' }));
const REQUESTS = QUICK ? 50 : 5000;
const requests = Array.from({ length: REQUESTS }, (_, i) => ({
  id: `r${i}`, name: `Request ${i}`, method: i % 3 ? 'GET' : 'POST', url: `http://127.0.0.1:9/items/${i}?api_key=k${i}&page=2`,
  params: [], headers: [{ key: 'Accept', value: 'application/json', enabled: true }], body: { type: 'none' },
  auth: { type: 'inherit' }, folderId: `f${i % 200}`,
}));
// One request whose get_request answer is ~747 KB: a raw body of 746,000 characters.
const LARGE_BODY = QUICK ? 20000 : 746000;
requests.push({ id: 'large', name: 'Large body', method: 'POST', url: 'http://127.0.0.1:9/upload', params: [], headers: [],
  body: { type: 'raw', content: `${'x'.repeat(LARGE_BODY - 4)}-end`, content_type: 'text/plain' }, auth: { type: 'inherit' }, folderId: 'f0' });
const wsFile = join(root, 'workspace.json');
writeFileSync(wsFile, JSON.stringify({ version: 1, collections: [{ id: 'c1', name: 'Big', requests, folders, variables: [] }],
  environments: [{ id: 'e1', name: 'Dev', variables: [{ key: 'n', value: '0', enabled: true }] }], activeEnvironmentId: 'e1', history: [] }));

const env = { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir };
const harness = spawn(process.env.MCP_HARNESS, [wsFile], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const probes = new Map();
let accessSet = null;
// The activity notices of the server's status: an edit is done once its entry is told.
let lastActivity = 0;
let activityWait = null;
await new Promise((resolve) => readline.createInterface({ input: harness.stdout }).on('line', (l) => {
  const e = JSON.parse(l);
  if (e.event === 'ready') resolve();
  if (e.event === 'probe') probes.get(e.n)?.();
  if (e.event === 'status' && accessSet?.access === e.status.settings.access) accessSet.resolve();
  if (e.event === 'status') {
    const told = e.status.activity ?? [];
    if (activityWait && told.some((a) => a.id > activityWait.after && a.tool === activityWait.tool)) activityWait.resolve();
    for (const a of told) lastActivity = Math.max(lastActivity, a.id);
  }
}));
const activityNotice = (tool) => new Promise((resolve) => { activityWait = { tool, after: lastActivity, resolve }; });
const setAccess = (access) => new Promise((resolve) => {
  accessSet = { access, resolve };
  harness.stdin.write(JSON.stringify({ cmd: 'access', access }) + '\n');
});
const probe = (n) => new Promise((resolve) => {
  const t = process.hrtime.bigint();
  probes.set(n, () => { probes.delete(n); resolve(Number(process.hrtime.bigint() - t) / 1e6); });
  harness.stdin.write(JSON.stringify({ cmd: 'probe', n }) + '\n');
});

async function measure(fn) {
  for (let i = 0; i < 20; i++) await fn(); // warm-up
  const times = [];
  const start = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) {
    const t = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const total = Number(process.hrtime.bigint() - start) / 1e6;
  times.sort((a, b) => a - b);
  return { perSecond: CALLS / (total / 1000), p99: times[Math.floor(CALLS * 0.99) - 1], mean: total / CALLS };
}
const show = (name, m) => console.log(`${name.padEnd(34)} ${m.perSecond.toFixed(0).padStart(7)} calls/s  p99 ${m.p99.toFixed(2)} ms  mean ${m.mean.toFixed(3)} ms`);
const ratio = (name, a, b, goal) => {
  const r = a.mean / b.mean;
  console.log(`${name.padEnd(34)} ${r.toFixed(2)}x (goal at most ${goal}x) ${r <= goal ? 'met' : 'MISSED'}; p99 ratio ${(a.p99 / b.p99).toFixed(2)}x`);
};

const http = new Client({ name: 'bench', version: '1.0.0' });
await http.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } },
}));
const check = await http.callTool({ name: 'list_requests', arguments: {} });
if (check.isError || !check.content[0].text.includes(`Request ${REQUESTS - 1}`)) throw new Error('list_requests did not list the workspace');

const post = (body) => fetch(`http://127.0.0.1:${port}/mcp`, { method: 'POST', body,
  headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json' } }).then((r) => r.text());

// The server's own CPU time (user and system, in clock ticks of 10 ms) across a measure.
const cpuMs = () => readFileSync(`/proc/${harness.pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13).reduce((a, b) => a + Number(b), 0) * 10;
const ping = ONLY_AFTER ? null : await measure(() => http.ping());
const cpuBefore = cpuMs();
const list = ONLY_AFTER ? null : await measure(() => http.callTool({ name: 'list_requests', arguments: {} }));
const serverCpu = (cpuMs() - cpuBefore) / (CALLS + 20);
if (!ONLY_AFTER) {
  show('ping over HTTP (SDK)', ping);
  show(`list_requests, ${REQUESTS} requests`, list);
  console.log(`control: list_requests/ping: ${(list.mean / ping.mean).toFixed(2)}x`);
  console.log(`${'server CPU per list_requests'.padEnd(34)} ${serverCpu.toFixed(2)} ms`);
}

// Controls, to show what bounds that row: the very reply bytes the server wrote, parsed by the
// client alone, and served by a bare Node server that does nothing else, to a plain fetch and
// to a second client of the same SDK.
const CALL_ID = 1;
const callBody = JSON.stringify({ jsonrpc: '2.0', id: CALL_ID, method: 'tools/call', params: { name: 'list_requests', arguments: {} } });
const reply = await post(callBody);
const idAt = reply.indexOf(`"id":${CALL_ID},`);
if (idAt < 0 || !reply.includes(`Request ${REQUESTS - 1}`)) throw new Error('the list_requests reply did not read as expected');
const replyHead = reply.slice(0, idAt + 5);
const replyTail = reply.slice(idAt + 5 + String(CALL_ID).length);
// A bare server's answer to the request `m`: the reply's bytes around the request's id for a
// tools/call. The bare servers over HTTP and over stdio both answer with it.
function bareAnswer(m, head, tail) {
  if (m.method === 'initialize') {
    return JSON.stringify({ jsonrpc: '2.0', id: m.id, result: { protocolVersion: m.params.protocolVersion,
      capabilities: { tools: {} }, serverInfo: { name: 'bare', version: '1.0.0' } } });
  }
  if (m.method === 'tools/call') return head + JSON.stringify(m.id) + tail;
  return JSON.stringify({ jsonrpc: '2.0', id: m.id, result: {} });
}
const bare = createServer((req, res) => {
  // The SDK's GET for a stream of server messages, and its DELETE at the end: not offered.
  if (req.method !== 'POST') { res.writeHead(405).end(); return; }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const m = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    if (m.id === undefined) { res.writeHead(202).end(); return; }
    res.writeHead(200, { 'content-type': 'application/json' }).end(bareAnswer(m, replyHead, replyTail));
  });
});
await new Promise((resolve) => bare.listen(0, '127.0.0.1', resolve));
const bareUrl = `http://127.0.0.1:${bare.address().port}/mcp`;
const bareClient = new Client({ name: 'bench-bare', version: '1.0.0' });
await bareClient.connect(new StreamableHTTPClientTransport(new URL(bareUrl)));
const control = (name, m) => console.log(`control: ${name.padEnd(52)} ${(m.mean / ping.mean).toFixed(2)}x ping`);
const bareListing = () => bareClient.callTool({ name: 'list_requests', arguments: {} });
const bareSdk = await measure(bareListing);
if (!ONLY_AFTER) {
const parsed = await measure(async () => JSON.parse(reply));
const bareFetch = await measure(() => fetch(bareUrl, { method: 'POST', body: callBody,
  headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' } }).then((r) => r.json()));
const serverFetch = await measure(() => fetch(`http://127.0.0.1:${port}/mcp`, { method: 'POST', body: callBody,
  headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json', accept: 'application/json, text/event-stream' } }).then((r) => r.json()));
control(`JSON.parse of the reply (${(Buffer.byteLength(reply) / 1048576).toFixed(2)} MiB)`, parsed);
control('bare Node server, the same bytes, fetch + json', bareFetch);
control('bare Node server, the same bytes, SDK callTool', bareSdk);
control('the server itself, fetch + json', serverFetch);
// The goal: no slower than a bare server that sends the very same bytes, to the same SDK client.
ratio('list_requests / bare server, HTTP', list, bareSdk, 1.0);
}

// The first listing after an edit that leaves the collections as they were: the edit is not
// timed, the listing after it is, once the edit's activity notice came (the server is done with
// it). Each round also times the bare server's listing, first or second in turn, so that both
// sides see the same machine; the goal is judged on the means, so a stall still counts.
async function measureAfter(tool, edit, calls) {
  const molvek = [];
  const bareTimes = [];
  const timed = async (fn, into) => {
    const t = process.hrtime.bigint();
    await fn();
    into.push(Number(process.hrtime.bigint() - t) / 1e6);
  };
  for (let i = 0; i < calls; i++) {
    const noticed = activityNotice(tool);
    await edit(i);
    await noticed;
    if (i % 2 === 0) {
      await timed(listing, molvek);
      await timed(bareListing, bareTimes);
    } else {
      await timed(bareListing, bareTimes);
      await timed(listing, molvek);
    }
  }
  return { molvek: summary(molvek), bare: summary(bareTimes) };
}
function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
  return { mean: times.reduce((a, b) => a + b, 0) / times.length, median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] };
}
const showAfter = (name, r) => {
  const side = (m) => `mean ${m.mean.toFixed(2)}  median ${m.median.toFixed(2)}  p90 ${m.p90.toFixed(2)}  max ${m.max.toFixed(2)} ms`;
  console.log(`${name.padEnd(34)} ${side(r.molvek)}`);
  console.log(`${'  the bare server, same rounds'.padEnd(34)} ${side(r.bare)}`);
  const mean = r.molvek.mean / r.bare.mean;
  console.log(`first listing ${name.replace('list_requests ', '')} / bare`.padEnd(34) +
    ` ${mean.toFixed(2)}x (goal at most 1.0x) ${mean <= 1.0 ? 'met' : 'MISSED'}; median ratio ${(r.molvek.median / r.bare.median).toFixed(2)}x, p90 ratio ${(r.molvek.p90 / r.bare.p90).toFixed(2)}x`);
};
const target = createServer((req, res) => res.end('ok'));
await new Promise((resolve) => target.listen(0, '127.0.0.1', resolve));
await setAccess('write');
const EDITS = QUICK ? 5 : Number(process.env.MCP_BENCH_EDITS ?? 200);
const listing = () => http.callTool({ name: 'list_requests', arguments: {} });
const edited = (r) => { if (r.isError) throw new Error(`the edit failed: ${r.content[0].text}`); };
const afterSend = await measureAfter('send_request', (i) => http.callTool({ name: 'send_request',
  arguments: { method: 'GET', url: `http://127.0.0.1:${target.address().port}/sent/${i}` } }).then(edited), EDITS);
const afterSet = await measureAfter('set_variable', (i) => http.callTool({ name: 'set_variable',
  arguments: { environment: 'Dev', key: 'n', value: String(i + 1) } }).then(edited), EDITS);
await setAccess('read');
target.close();
showAfter('list_requests after send_request', afterSend);
showAfter('list_requests after set_variable', afterSet);
await bareClient.close();
bare.close();
if (ONLY_AFTER) {
  await http.close();
  harness.kill();
  process.exit(0);
}

// The same bytes over the bridge's transport: a bare Node process answering on its standard
// output, one line per answer, to the SDK's stdio client.
const bareStdioScript = join(root, 'bare-stdio.mjs');
const replyFile = join(root, 'reply.json');
writeFileSync(replyFile, reply);
writeFileSync(bareStdioScript, `
  import { readFileSync } from 'node:fs';
  import readline from 'node:readline';
  const reply = readFileSync(process.argv[2], 'utf8');
  const head = reply.slice(0, ${replyHead.length}), tail = reply.slice(${reply.length - replyTail.length});
  ${bareAnswer.toString()}
  readline.createInterface({ input: process.stdin }).on('line', (l) => {
    const m = JSON.parse(l);
    if (m.id !== undefined) process.stdout.write(bareAnswer(m, head, tail) + '\\n');
  });
`);
const bareStdio = new Client({ name: 'bench-bare-stdio', version: '1.0.0' });
await bareStdio.connect(new StdioClientTransport({ command: process.execPath, args: [bareStdioScript, replyFile] }));
const bareCheck = await bareStdio.callTool({ name: 'list_requests', arguments: {} });
if (!bareCheck.content[0].text.includes(`Request ${REQUESTS - 1}`)) throw new Error('the bare stdio server did not send the reply');
const bareStdioSdk = await measure(() => bareStdio.callTool({ name: 'list_requests', arguments: {} }));
await bareStdio.close();
control('bare Node server over stdio, the same bytes, SDK callTool', bareStdioSdk);

const stdio = new Client({ name: 'bench-stdio', version: '1.0.0' });
await stdio.connect(new StdioClientTransport({ command: process.env.MOLVEK_BINARY, args: ['mcp'], env }));
const bridged = await measure(() => stdio.ping());
const direct = await measure(() => http.ping());
show('ping through `molvek mcp`', bridged);
show('ping over HTTP (same run)', direct);
ratio('bridge / HTTP', bridged, direct, 1.5);
const bridgedList = await measure(() => stdio.callTool({ name: 'list_requests', arguments: {} }));
show('list_requests through `molvek mcp`', bridgedList);
ratio('list_requests bridge / bare server', bridgedList, bareSdk, 1.5);
console.log(`control: list_requests bridge / bare server over stdio ${(bridgedList.mean / bareStdioSdk.mean).toFixed(2)}x`);

await stdio.close();

const memory = (field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${harness.pid}/status`, 'utf8'))[1]) / 1024;
// While `work` runs, the window's trivial command is sent every 10 ms; the longest it waited.
async function probed(work) {
  let flooding = true;
  const waits = [];
  const prober = (async () => {
    for (let n = 0; flooding; n++) {
      waits.push(await probe(n));
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  const start = process.hrtime.bigint();
  await work();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  flooding = false;
  await prober;
  return { ms, worst: Math.max(...waits) };
}
const probeLine = (name, r) => console.log(`${name.padEnd(34)} ${r.ms.toFixed(0)} ms; the window's command waited at most ${r.worst.toFixed(1)} ms (goal at most 100 ms) ${r.worst <= 100 ? 'met' : 'MISSED'}`);

const flood = JSON.stringify(Array.from({ length: 1000 }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'nope' } })));
const rssBefore = memory('VmRSS');
probeLine('flood, 10 x 1,000 unknown tools', await probed(() => Promise.all(Array.from({ length: 10 }, () => post(flood)))));

// Large answers on many connections at once: each one's memory goes back to the system, and the
// window's command must not wait behind that. Every run must meet the goal, not the average.
const CONNECTIONS = 63;
const PER_CONNECTION = QUICK ? 2 : Number(process.env.MCP_BENCH_FLOOD_PER_CONNECTION ?? 160);
const RUNS = QUICK ? 1 : 3;
// The flood runs in a worker thread of its own, so that receiving megabytes does not hold up
// this thread, which times the window's command.
const floodInWorker = (body) => new Promise((resolve, reject) => {
  const worker = new Worker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const { url, token, body, connections, perConnection } = workerData;
    const large = (n) => fetch(url, { method: 'POST', body,
      headers: { authorization: 'Bearer ' + token, 'content-type': 'application/json' } })
      .then((r) => r.arrayBuffer()).then((b) => { if (b.byteLength < 1000) throw new Error('call ' + n + ': a short answer'); });
    Promise.all(Array.from({ length: connections }, async (_, c) => {
      for (let i = 0; i < perConnection; i++) await large(c * perConnection + i);
    })).then(() => parentPort.postMessage('done'), (e) => parentPort.postMessage(String(e)));
  `, { eval: true, workerData: { url: `http://127.0.0.1:${port}/mcp`, token: TOKEN, body, connections: CONNECTIONS, perConnection: PER_CONNECTION } });
  worker.once('message', (m) => { worker.terminate(); m === 'done' ? resolve() : reject(new Error(m)); });
  worker.once('error', reject);
});
for (let run = 1; run <= RUNS; run++) {
  const r = await probed(() => floodInWorker(callBody));
  probeLine(`${CONNECTIONS} x ${PER_CONNECTION} list_requests, run ${run}`, r);
}
// The same with an answer put together anew by every call: get_request of the large body.
const getBody = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'get_request', arguments: { request: 'large' } } });
const getReply = await post(getBody);
if (!getReply.includes('x-end')) throw new Error('get_request did not show the large body');
console.log(`control: the get_request answer of the large body: ${(Buffer.byteLength(getReply) / 1000).toFixed(0)} KB`);
const GET_RUNS = QUICK ? 1 : Number(process.env.MCP_BENCH_GET_RUNS ?? 4);
for (let run = 1; run <= GET_RUNS; run++) {
  const r = await probed(() => floodInWorker(getBody));
  probeLine(`${CONNECTIONS} x ${PER_CONNECTION} get_request, run ${run}`, r);
}
await new Promise((r) => setTimeout(r, 1500));
console.log(`${'server memory'.padEnd(34)} before ${rssBefore.toFixed(0)} MiB, peak ${memory('VmHWM').toFixed(0)} MiB, 1.5 s after the floods ${memory('VmRSS').toFixed(0)} MiB`);

await http.close();
harness.kill();
