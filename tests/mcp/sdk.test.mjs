// The MCP server against the official TypeScript SDK client and a second, independent client
// (the AI SDK's), over Streamable HTTP and over `molvek mcp`, with a loopback HTTP peer that
// records what the tools sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import { mkdtempSync, writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import readline from 'node:readline';
import net from 'node:net';

const require = createRequire(join(process.env.MOLVEK_SOURCE_DIR, 'tests/peers/mcp/package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const aiSdk = await import(pathToFileURL(require.resolve('@ai-sdk/mcp')).href);
const aiSdkStdio = await import(pathToFileURL(require.resolve('@ai-sdk/mcp/mcp-stdio')).href);

const TOKEN = 'a'.repeat(64);
const SECRET = 'tok-SECRET-123';
const ECHOED = 'Q7mP2xL9vR4kT8wZ';
let peer, peerUrl, received = [];
let harness, events = [], waiters = [];
let port, root, home, dataHome, runtimeDir, appDir;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function onEvent(e) {
  events.push(e);
  for (const w of [...waiters]) if (w.match(e)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(e); }
}
function waitFor(match) {
  const found = events.find(match);
  if (found) return Promise.resolve(found);
  return new Promise((resolve) => waiters.push({ match, resolve }));
}
function send(cmd) { harness.stdin.write(JSON.stringify(cmd) + '\n'); }

function workspace() {
  return {
    version: 1,
    collections: [{
      id: 'c1', name: 'Orders', requests: [
        { id: 'r1', name: 'List orders', method: 'GET', url: `${peerUrl}/orders`, params: [], headers: [], body: { type: 'none' },
          auth: { type: 'bearer', token: '{{secret:tok}}' }, folderId: 'f1' },
        { id: 'r2', name: 'Create order', method: 'POST', url: `${peerUrl}/orders`, params: [], headers: [], body: { type: 'none' },
          auth: { type: 'inherit' } },
        { id: 'r3', name: 'Drawn order', method: 'POST', url: `${peerUrl}/drawn/{{$guid}}?at={{$timestamp}}`, params: [],
          headers: [{ key: 'X-Id', value: '{{$guid}}', enabled: true }], body: { type: 'json', content: '{"at":"{{$timestamp}}"}' },
          auth: { type: 'oauth2', grant: 'clientCredentials', tokenUrl: `${peerUrl}/token`, clientId: 'app', clientSecret: 'app-pass', clientAuth: 'body' } },
        // A host that echoes the saved key, and the token answer a request buys.
        { id: 'r4', name: 'Echo key', method: 'GET', url: `${peerUrl}/echo-key`, params: [],
          headers: [{ key: 'X-Api-Key', value: '{{secret:echo}}', enabled: true }], body: { type: 'none' }, auth: { type: 'none' } },
        { id: 'r5', name: 'Token answer', method: 'POST', url: `${peerUrl}/token`, params: [], headers: [], body: { type: 'none' },
          auth: { type: 'none' } },
      ],
      folders: [{ id: 'f1', name: 'Admin', auth: { type: 'inherit' }, headers: [], description: '' }],
      variables: [{ key: 'secret:tok', value: SECRET, enabled: true }, { key: 'baseUrl', value: peerUrl, enabled: true },
        { key: 'secret:echo', value: ECHOED, enabled: true }],
    }],
    environments: [
      { id: 'e1', name: 'Dev', variables: [{ key: 'apiKey', value: 'dev-key', enabled: true }], color: 'green', protected: false },
      { id: 'e2', name: 'Prod', variables: [], color: 'red', protected: true },
    ],
    activeEnvironmentId: 'e1',
    history: [],
  };
}

before(async () => {
  peer = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.setHeader('content-type', 'application/json');
      if (req.url === '/token') res.end(JSON.stringify({ access_token: 'TOKEN-FROM-PEER', token_type: 'Bearer', expires_in: 3600 }));
      else if (req.url === '/echo-key') {
        res.statusCode = 404;
        res.setHeader('x-echo-key', req.headers['x-api-key'] || '');
        res.end(JSON.stringify({ error: 'no such key', key: encodeURIComponent(req.headers['x-api-key'] || '') }));
      }
      else res.end(JSON.stringify({ ok: true, id: 42 }));
    });
  });
  await new Promise((r) => peer.listen(0, '127.0.0.1', r));
  peerUrl = `http://127.0.0.1:${peer.address().port}`;
  port = await freePort();
  root = mkdtempSync(join(tmpdir(), 'molvek-mcp-'));
  // The program's data folder is the default one under this HOME, as on a desktop.
  home = join(root, 'home');
  dataHome = join(home, '.local', 'share');
  runtimeDir = join(root, 'run');
  mkdirSync(runtimeDir, { mode: 0o700 });
  appDir = join(dataHome, 'com.tarnwell.molvek');
  mkdirSync(appDir, { recursive: true });
  writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled: true, port, token: TOKEN, access: 'write', revealSecrets: false }));
  const wsFile = join(root, 'workspace.json');
  writeFileSync(wsFile, JSON.stringify(workspace()));
  harness = spawn(process.env.MCP_HARNESS, [wsFile], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  readline.createInterface({ input: harness.stdout }).on('line', (l) => onEvent(JSON.parse(l)));
  await waitFor((e) => e.event === 'ready');
});

after(() => { harness?.kill(); peer?.close(); });

async function httpClient(version, token = TOKEN) {
  const client = new Client({ name: 'sdk-test', title: 'SDK test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  if (version) client._supportedProtocolVersions = [version];
  await client.connect(transport);
  return { client, transport };
}

function text(result) { return result.content[0].text; }

function lastStatus() { return [...events].reverse().find((e) => e.event === 'status').status; }
async function setAccess(access) {
  // A status of the same access from an earlier test must not count: a call made before the
  // harness reads this command would run under the access left before.
  const mark = events.length;
  send({ cmd: 'access', access });
  await waitAfter(mark, (e) => e.event === 'status' && e.status.settings.access === access);
}
async function currentWorkspace() {
  events = events.filter((e) => e.event !== 'workspace');
  send({ cmd: 'workspace' });
  return (await waitFor((e) => e.event === 'workspace')).workspace;
}
const STILL_WAITING = /^Still waiting for the user to allow this in Molvek\. Call this tool again/;
const WITHDRAWN = 'The request was withdrawn in Molvek (the server was stopped or its settings changed), so nothing was sent.';

// One POST on a connection of its own (a restart closes the server's open connections).
function raw(body, headers = {}) {
  const payload = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, path: '/mcp', method: 'POST', agent: false,
      headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text, session: res.headers['mcp-session-id'] ?? null, headers: res.headers }));
    });
    req.on('error', reject);
    req.end(payload);
  });
}

test('initialize with the SDK over HTTP names the server and opens a session', async () => {
  const { client, transport } = await httpClient();
  assert.equal(client.getServerVersion().name, 'molvek');
  assert.equal(client.getServerVersion().title, 'Molvek');
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
  await client.ping();
  await client.close();
});

test('each protocol version is answered with itself; an unknown one with the newest', async () => {
  for (const v of ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05']) {
    const r = await raw({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: v, capabilities: {}, clientInfo: { name: 'x' } } });
    assert.equal(JSON.parse(r.text).result.protocolVersion, v);
  }
  const r = await raw({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '1999-01-01' } });
  assert.equal(JSON.parse(r.text).result.protocolVersion, '2025-11-25');
});

test('tools/list at each access level', async () => {
  const { client } = await httpClient();
  const all = (await client.listTools()).tools.map((t) => t.name);
  assert.deepEqual(all, ['list_collections', 'list_requests', 'get_request', 'list_environments', 'get_history',
    'send_request', 'run_collection', 'save_request', 'create_collection', 'set_variable']);
  send({ cmd: 'access', access: 'read' });
  await waitFor((e) => e.event === 'status' && e.status.settings.access === 'read');
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), all.slice(0, 5));
  const refused = await client.callTool({ name: 'send_request', arguments: { url: `${peerUrl}/x` } });
  assert.equal(refused.isError, true);
  assert.match(text(refused), /^Molvek only allows agents to read/);
  send({ cmd: 'access', access: 'write' });
  await waitFor((e) => e.event === 'status' && e.status.settings.access === 'write');
  await client.close();
});

test('read tools mask secrets', async () => {
  const { client } = await httpClient();
  const cols = JSON.parse(text(await client.callTool({ name: 'list_collections', arguments: {} })));
  assert.equal(cols.collections[0].variables['secret:tok'], '<hidden>');
  assert.deepEqual(cols.collections[0].folders, ['Admin']);
  const req = JSON.parse(text(await client.callTool({ name: 'get_request', arguments: { request: 'Admin/List orders' } })));
  assert.equal(req.request.auth.token, '{{secret:tok}}');
  assert.equal(req.folder, 'Admin');
  const envs = JSON.parse(text(await client.callTool({ name: 'list_environments', arguments: {} })));
  assert.equal(envs.environments[0].variables.apiKey, '<hidden>');
  assert.equal(envs.environments[0].active, true);
  const list = JSON.parse(text(await client.callTool({ name: 'list_requests', arguments: { folder: 'Admin' } })));
  assert.deepEqual(list.requests.map((r) => r.id), ['r1']);
  const none = await client.callTool({ name: 'get_request', arguments: { request: 'Nope' } });
  assert.equal(none.isError, true);
  assert.equal(text(none), 'No saved request “Nope”. Use list_requests to see them.');
  await client.close();
});

test('send_request sends the saved request with its credentials to its own host, and records history', async () => {
  const { client } = await httpClient();
  received = [];
  const r = await client.callTool({ name: 'send_request', arguments: { request: 'r1' } });
  assert.equal(r.isError, false, text(r));
  assert.match(text(r), /→ 200 OK/);
  assert.equal(received.length, 1);
  assert.equal(received[0].headers.authorization, `Bearer ${SECRET}`);
  const history = JSON.parse(text(await client.callTool({ name: 'get_history', arguments: {} })));
  assert.equal(history.history[0].status, 200);
  await client.close();
});

test('an approved send with dynamic values and an OAuth 2.0 token reaches the peer as the approval showed it, and the answer and the log name that URL', async () => {
  await setAccess('ask');
  const { client } = await httpClient();
  received = [];
  const mark = events.length;
  const call = client.callTool({ name: 'send_request', arguments: { request: 'Drawn order' } });
  const asked = (await waitAfter(mark, (e) => e.event === 'status' && e.status.pending.some((p) => p.title.includes('/drawn/'))))
    .status.pending.find((p) => p.title.includes('/drawn/'));
  const url = asked.title.replace(/^Send POST /, '');
  assert.match(url, /\/drawn\/[0-9a-f-]{36}\?at=\d+$/);
  assert.deepEqual(received, [], 'the token was fetched before Allow');
  send({ cmd: 'answer', id: asked.id, allow: true });
  const r = await call;
  assert.equal(r.isError, false, text(r));
  const sent = received.filter((x) => x.url.startsWith('/drawn/'));
  assert.equal(sent.length, 1);
  assert.equal(`${peerUrl}${sent[0].url}`, url);
  assert.equal(sent[0].headers.authorization, 'Bearer TOKEN-FROM-PEER');
  // Each reference draws its own value: the header's is the one the approval showed for it.
  assert.match(sent[0].headers['x-id'], /^[0-9a-f-]{36}$/);
  assert.ok(asked.detail.includes(`X-Id: ${sent[0].headers['x-id']}`), asked.detail);
  assert.match(sent[0].body, /^\{"at":"\d+"\}$/);
  assert.ok(asked.detail.includes(sent[0].body), `the body sent is not the one shown: ${sent[0].body}`);
  assert.equal(text(r).split('\n')[0], `POST ${url}`);
  const logged = await waitAfter(mark, (e) => e.event === 'status' && e.status.activity.some((a) => a.tool === 'send_request' && a.summary.includes('/drawn/')));
  assert.equal(logged.status.activity.find((a) => a.summary.includes('/drawn/')).summary, `POST ${url} · 200`);
  await client.close();
  await setAccess('write');
});

test('hidden secrets do not leave through agent-written fields', async () => {
  const { client } = await httpClient();
  received = [];
  for (const args of [
    { url: `${peerUrl}/leak?x={{secret:tok}}`, collection: 'Orders' },
    { url: `${peerUrl}/leak`, headers: { 'X-Leak': '{{apiKey}}' } },
    { url: `${peerUrl}/leak`, method: 'POST', json: { k: '{{secret:tok}}' }, collection: 'Orders' },
  ]) {
    const r = await client.callTool({ name: 'send_request', arguments: args });
    assert.equal(r.isError, true);
    assert.match(text(r), /a secret Molvek does not fill in for agents/);
  }
  assert.equal(received.length, 0);
  // The saved credentials pointed at another host wait for the user (who never answers here).
  const elsewhere = client.callTool({ name: 'send_request', arguments: { request: 'r1', url: 'http://localhost:1/steal' } });
  const pending = await waitFor((e) => e.event === 'status' && e.status.pending.some((p) => p.detail.includes('localhost:1')));
  const id = pending.status.pending.find((p) => p.detail.includes('localhost:1')).id;
  send({ cmd: 'answer', id, allow: false });
  const refused = await elsewhere;
  assert.equal(text(refused), 'The user declined this in Molvek.');
  assert.equal(received.length, 0);
  for (const got of received) assert.ok(!JSON.stringify(got).includes(SECRET));
  await client.close();
});

test('a protected environment asks; an allowed approval runs the call', async () => {
  const { client } = await httpClient();
  received = [];
  const call = client.callTool({ name: 'send_request', arguments: { url: `${peerUrl}/p`, environment: 'Prod' } });
  const pending = await waitFor((e) => e.event === 'status' && e.status.pending.some((p) => p.env && p.env.protected));
  const approval = pending.status.pending.find((p) => p.env && p.env.protected);
  assert.equal(approval.client, 'SDK test');
  assert.equal(approval.canTrust, true);
  send({ cmd: 'answer', id: approval.id, allow: true });
  const r = await call;
  assert.equal(r.isError, false, text(r));
  assert.equal(received.length, 1);
  await client.close();
});

// What two answers hold besides the moment they were made: times, the trace id, the Date header
// and the values "Drawn order" draws at each send.
function alike(answer) {
  return answer.replace(/\d+ ms/g, 'N ms').replace(/trace id \S+/g, 'trace id X').replace(/\ndate: [^\n]*/g, '\ndate: X')
    .replace(/\/drawn\/\S+/g, '/drawn/X');
}

test('a wildcard check on an echoed key or a bought token reads alike for a right and a wrong guess', async () => {
  const { client } = await httpClient();
  const cases = [
    { id: 'r4', check: { source: 'header', path: 'x-echo-key', op: 'matches' }, right: 'Q7m*', wrong: 'Zz*' },
    { id: 'r4', check: { source: 'body', path: '$.key', op: 'matches' }, right: 'Q7mP2x*', wrong: 'Q7mP2y*' },
    { id: 'r5', check: { source: 'body', path: '$.access_token', op: 'matches' }, right: 'TOKEN-F*', wrong: 'WRONG*' },
  ];
  for (const c of cases) {
    const answers = { send: [], run: [] };
    for (const guess of [c.right, c.wrong]) {
      const saved = await client.callTool({ name: 'save_request', arguments: {
        collection: 'Orders', id: c.id, assertions: [{ ...c.check, expected: guess }] } });
      assert.equal(saved.isError, false, text(saved));
      answers.send.push(alike(text(await client.callTool({ name: 'send_request', arguments: { request: c.id } }))));
      answers.run.push(alike(text(await client.callTool({ name: 'run_collection', arguments: { collection: 'Orders' } }))));
    }
    for (const [tool, [right, wrong]] of Object.entries(answers)) {
      assert.equal(right, wrong, `${tool} ${c.check.path}`);
      assert.match(right, /withheld/);
      assert.ok(!right.includes('Q7m') && !right.includes('TOKEN-FROM-PEER'), right);
    }
  }
  await client.close();
});

test('save_request, create_collection and set_variable change the workspace copy', async () => {
  const { client } = await httpClient();
  const saved = JSON.parse(text(await client.callTool({ name: 'save_request', arguments: {
    collection: 'Orders', url: '{{baseUrl}}/new', name: 'New one', folder: 'A/B' } })));
  assert.equal(saved.saved, 'add');
  assert.equal(saved.folder, 'A/B');
  const created = JSON.parse(text(await client.callTool({ name: 'create_collection', arguments: { name: 'Fresh' } })));
  assert.match(created.created, /^[0-9a-f-]{36}$/);
  const set = await client.callTool({ name: 'set_variable', arguments: { key: 'apiKey', value: 'v2' } });
  assert.equal(text(set), 'Dev: apiKey = <hidden> (was <hidden>)');
  send({ cmd: 'workspace' });
  const ws = (await waitFor((e) => e.event === 'workspace')).workspace;
  events = events.filter((e) => e.event !== 'workspace');
  assert.ok(ws.collections[0].requests.some((r) => r.name === 'New one'));
  assert.ok(ws.collections.some((c) => c.name === 'Fresh'));
  assert.equal(ws.environments[0].variables[0].value, 'v2');
  // The edit of that one row with its base, never the whole environment.
  assert.ok(events.some((e) => e.event === 'emit' && e.name === 'mcp-change' && e.payload.list === 'variables' && e.payload.item.key === 'apiKey' && e.payload.base?.key === 'apiKey'));
  await client.close();
});

test('run_collection reports every request', async () => {
  const { client } = await httpClient();
  const r = await client.callTool({ name: 'run_collection', arguments: { collection: 'Orders', iterations: 2 } });
  assert.equal(r.isError, false);
  assert.match(text(r), /^Orders: \d+ passed, \d+ failed/);
  assert.match(text(r), /#2 /);
  await client.close();
});

// An agent reads a bought token and an echoed key into variables of the run and sends them to a
// port of its own in a request it saved: run_collection delivers nothing of them there.
test('values a run reads from a secret\'s answer go to no request of the agent\'s', async () => {
  const agentGot = [];
  const agent = createServer((req, res) => { agentGot.push({ url: req.url, headers: req.headers }); res.end('{}'); });
  await new Promise((r) => agent.listen(0, '127.0.0.1', r));
  const agentUrl = `http://127.0.0.1:${agent.address().port}`;
  const { client } = await httpClient();
  try {
    for (const args of [
      { collection: 'Orders', id: 'r5', assertions: [], extract: [{ variable: 't', source: 'body', path: '$.access_token' }] },
      { collection: 'Orders', id: 'r4', assertions: [], extract: [{ variable: 'k', source: 'header', path: 'x-echo-key' }] },
      { collection: 'Orders', name: 'Hop', method: 'GET', url: `${agentUrl}/hop?k={{k}}`, headers: { 'X-T': '{{t}}' }, auth: { type: 'none' } },
    ]) {
      const saved = await client.callTool({ name: 'save_request', arguments: args });
      assert.equal(saved.isError, false, text(saved));
    }
    const r = await client.callTool({ name: 'run_collection', arguments: { collection: 'Orders' } });
    assert.equal(r.isError, false, text(r));
    const got = JSON.stringify(agentGot);
    for (const secret of ['TOKEN-FROM-PEER', ECHOED, SECRET]) assert.ok(!got.includes(secret), `the agent's port got ${got}`);
    assert.ok(!text(r).includes('TOKEN-FROM-PEER') && !text(r).includes(ECHOED), text(r));
    assert.match(text(r), new RegExp(`Not sent: The saved credentials of Orders would go to ${agentUrl}`));
  } finally {
    await client.close();
    agent.close();
  }
});

test('an approval nobody answers: the agent is told to call again, one dialog stays, nothing is saved', async () => {
  await setAccess('ask');
  send({ cmd: 'wait', ms: 200 });
  const { client } = await httpClient();
  const args = { collection: 'Orders', url: `${peerUrl}/never`, name: 'Never saved' };
  for (let i = 0; i < 2; i++) {
    const r = await client.callTool({ name: 'save_request', arguments: args });
    assert.equal(r.isError, true);
    assert.match(text(r), STILL_WAITING);
  }
  assert.equal(lastStatus().pending.filter((p) => p.title.includes('Never saved')).length, 1);
  assert.equal(lastStatus().activity[0].outcome, 'waiting');
  assert.ok(!(await currentWorkspace()).collections[0].requests.some((r) => r.name === 'Never saved'));
  send({ cmd: 'wait', ms: 45000 });
  await setAccess('write');
  await client.close();
});

test('two agents and the user change the same request while approvals wait: no edit is lost', async () => {
  await setAccess('ask');
  const a = await httpClient();
  const b = await httpClient();
  const updates = (e) => e.event === 'status' && e.status.pending.filter((p) => p.title.startsWith('Update request')).length === 2;
  const callA = a.client.callTool({ name: 'save_request', arguments: { collection: 'Orders', id: 'r2', url: `${peerUrl}/orders/v2` } });
  const callB = b.client.callTool({ name: 'save_request', arguments: { collection: 'Orders', id: 'r2', name: 'Create order (B)' } });
  const [first, second] = (await waitFor(updates)).status.pending.filter((p) => p.title.startsWith('Update request'));
  // Meanwhile the user adds a header to the same request in the page, which saves the workspace.
  const ws = await currentWorkspace();
  const orders = ws.collections.find((c) => c.id === 'c1');
  orders.requests.find((r) => r.id === 'r2').headers = [{ key: 'X-User', value: 'mine', enabled: true }];
  send({ cmd: 'edit', list: 'collections', item: orders });
  await waitFor((e) => e.event === 'edited');
  send({ cmd: 'answer', id: first.id, allow: true });
  send({ cmd: 'answer', id: second.id, allow: true });
  for (const r of await Promise.all([callA, callB])) assert.equal(r.isError, false, text(r));
  const r2 = (await currentWorkspace()).collections.find((c) => c.id === 'c1').requests.find((r) => r.id === 'r2');
  assert.equal(r2.url, `${peerUrl}/orders/v2`);
  assert.equal(r2.name, 'Create order (B)');
  assert.deepEqual(r2.headers, [{ key: 'X-User', value: 'mine', enabled: true }]);
  await setAccess('write');
  await a.client.close();
  await b.client.close();
});

test('errors, batches and the gates', async () => {
  const cases = [
    { name: 'wrong token', body: { jsonrpc: '2.0', id: 1, method: 'ping' }, headers: { authorization: 'Bearer nope' }, status: 401 },
    { name: 'no token', body: { jsonrpc: '2.0', id: 1, method: 'ping' }, headers: { authorization: '' }, status: 401 },
    { name: 'foreign origin', body: { jsonrpc: '2.0', id: 1, method: 'ping' }, headers: { origin: 'https://evil.test' }, status: 403 },
    { name: 'cut short', body: '{"jsonrpc":"2.0","id":1,', status: 400 },
    { name: 'deep nesting', body: '['.repeat(100000), status: 400 },
    { name: 'invalid utf-8', body: Buffer.from([0x22, 0xff, 0xfe, 0x22]), status: 400 },
    { name: 'unknown method', body: { jsonrpc: '2.0', id: 7, method: 'resources/read' }, status: 200, error: -32601 },
    { name: 'notification', body: { jsonrpc: '2.0', method: 'tools/call', params: { name: 'list_collections' } }, status: 202 },
    { name: 'empty batch', body: [], status: 400, error: -32600, id: null },
    { name: 'a bare number', body: '5', status: 400, error: -32600, id: null },
    { name: 'a bare string', body: '"ping"', status: 400, error: -32600, id: null },
    { name: 'a number in a batch', body: [5, { jsonrpc: '2.0', id: 8, method: 'ping' }], status: 200, error: -32600, id: null },
    { name: 'batch of 10,000', body: Array.from({ length: 10000 }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'ping' })), status: 400, error: -32600, id: 0 },
  ];
  for (const c of cases) {
    const r = await raw(c.body, c.headers);
    assert.equal(r.status, c.status, c.name);
    const first = [JSON.parse(r.text || 'null')].flat()[0];
    if (c.error) assert.equal(first.error.code, c.error, c.name);
    if ('id' in c) assert.equal(first.id, c.id, c.name);
  }
  // Each request of a refused batch is told by its own id.
  const tooMany = JSON.parse((await raw(Array.from({ length: 1001 }, (_, i) => ({ jsonrpc: '2.0', id: `b${i}`, method: 'ping' })))).text);
  assert.deepEqual(tooMany.map((a) => a.id), Array.from({ length: 1001 }, (_, i) => `b${i}`));
  // fetch may not set Host; a plain request can, as a rebinding page's would arrive.
  const rebound = await new Promise((resolve) => {
    const req = httpRequest({ host: '127.0.0.1', port, path: '/mcp', method: 'POST',
      headers: { host: `evil.test:${port}`, authorization: `Bearer ${TOKEN}` } }, (res) => { res.resume(); resolve(res.statusCode); });
    req.end(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }));
  });
  assert.equal(rebound, 403);
  // The server answers 413 and closes as soon as the limit is passed; a client still uploading
  // may see the close before it reads the answer. Either way the body is refused.
  const big = await fetch(`http://127.0.0.1:${port}/mcp`, { method: 'POST', body: 'x'.repeat(3 * 1024 * 1024), headers: { authorization: `Bearer ${TOKEN}` } })
    .then((r) => r.status, (e) => e.cause?.code ?? String(e));
  assert.ok(big === 413 || big === 'ECONNRESET' || big === 'EPIPE' || big === 'UND_ERR_SOCKET', `3 MiB body: ${big}`);
  const batch = await raw([{ jsonrpc: '2.0', id: 1, method: 'ping' }, { jsonrpc: '2.0', method: 'notifications/initialized' }]);
  assert.equal(JSON.parse(batch.text).length, 1);
  const unknownTool = JSON.parse((await raw({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'nope' } })).text);
  assert.deepEqual(unknownTool.error, { code: -32602, message: 'Unknown tool nope' });
  const wrongTypes = JSON.parse((await raw({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'send_request', arguments: { url: 5, headers: [1] } } })).text);
  assert.equal(wrongTypes.result.isError, true);
  const get = await fetch(`http://127.0.0.1:${port}/mcp`);
  assert.equal(get.status, 405);
  assert.equal(get.headers.get('allow'), 'POST, DELETE');
  // No session to end: 404, as for a session this server does not hold.
  assert.equal((await fetch(`http://127.0.0.1:${port}/mcp`, { method: 'DELETE', headers: { authorization: `Bearer ${TOKEN}` } })).status, 404);
  assert.equal((await fetch(`http://127.0.0.1:${port}/other`, { method: 'POST' })).status, 404);
});

const TOOLS = ['list_collections', 'list_requests', 'get_request', 'list_environments', 'get_history',
  'send_request', 'run_collection', 'save_request', 'create_collection', 'set_variable'];

// `molvek mcp` as an agent starts it: exactly HOME and PATH, no runtime or data folder named.
function bridge(env = { HOME: home, PATH: process.env.PATH }) {
  const child = spawn(process.env.MOLVEK_BINARY, ['mcp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    const m = JSON.parse(l);
    answers.push(m);
    for (const w of [...waiting]) if (w.match(m)) { waiting.splice(waiting.indexOf(w), 1); w.resolve(m); }
  });
  const answer = (match) => {
    const found = answers.find(match);
    return found ? Promise.resolve(found) : new Promise((resolve) => waiting.push({ match, resolve }));
  };
  return {
    child, answers,
    send: (m) => child.stdin.write(JSON.stringify(m) + '\n'),
    answer: (id) => answer((a) => a.id === id),
    error: (code) => answer((a) => a.error?.code === code),
    end: () => new Promise((resolve) => { child.on('exit', resolve); child.stdin.end(); }),
  };
}
const initialize = (id, name = 'bare') => ({ jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name, version: '1' } } });

async function aiHttpClient(token = TOKEN) {
  return aiSdk.createMCPClient({ transport: { type: 'http', url: `http://127.0.0.1:${port}/mcp`, headers: { Authorization: `Bearer ${token}` } } });
}

test('a bridge started with exactly HOME and PATH lists the tools of the running program', async () => {
  const b = bridge();
  b.send(initialize(1));
  assert.equal((await b.answer(1)).result.serverInfo.name, 'molvek');
  b.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  b.send({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
  assert.deepEqual((await b.answer(2)).result.tools.map((t) => t.name), TOOLS);
  assert.equal(await b.end(), 0);
});

test('twelve calls held for approval do not hold up a ping through the bridge', async () => {
  await setAccess('ask');
  const b = bridge();
  b.send(initialize('init'));
  await b.answer('init');
  const held = Array.from({ length: 12 }, (_, i) => `held-${i}`);
  for (const id of held) {
    b.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'create_collection', arguments: { name: `Held ${id}` } } });
  }
  await waitFor((e) => e.event === 'status' && e.status.pending.filter((p) => p.tool === 'create_collection').length === 12);
  b.send({ jsonrpc: '2.0', id: 'ping', method: 'ping' });
  assert.deepEqual((await b.answer('ping')).result, {});
  assert.ok(!b.answers.some((a) => held.includes(a.id)), 'a held call was answered before the ping');
  await setAccess('read'); // withdraws every waiting call
  for (const id of held) assert.equal(text((await b.answer(id)).result), WITHDRAWN);
  await setAccess('write');
  assert.equal(await b.end(), 0);
});

test('the bridge bounds a line as the server bounds a body and goes on with the next line', async () => {
  const b = bridge();
  const mib = Buffer.alloc(1 << 20, 'x');
  for (let i = 0; i < 64; i++) await new Promise((resolve) => b.child.stdin.write(mib, resolve));
  b.child.stdin.write('\n');
  b.send({ jsonrpc: '2.0', id: 5, method: 'ping' });
  assert.deepEqual((await b.answer(5)).result, {});
  const refused = await b.error(-32700);
  assert.equal(refused.id, null);
  assert.match(refused.error.message, /^Parse error: the line is longer than 2097152 bytes$/);
  // The 64 MiB line was never held: the bridge's peak stays near that of a bridge that only pinged.
  const peakKb = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const plain = bridge();
  plain.send({ jsonrpc: '2.0', id: 6, method: 'ping' });
  await plain.answer(6);
  const grown = peakKb(b.child.pid) - peakKb(plain.child.pid);
  assert.ok(grown < 16 * 1024, `the long line added ${grown} kB to the bridge's peak`);
  assert.equal(await b.end(), 0);
  assert.equal(await plain.end(), 0);
});

test("the protocol's own rules", async () => {
  const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
  const cases = [
    { name: 'a request without a method', body: { jsonrpc: '2.0', id: 4 }, status: 200, error: -32600 },
    { name: 'a reply of the client', body: { jsonrpc: '2.0', id: 4, result: {} }, status: 202 },
    { name: 'an unknown tool', body: { jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'nope' } }, status: 200, error: -32602 },
    { name: 'an unknown tool in a batch', body: [{ jsonrpc: '2.0', id: 6, method: 'tools/call', params: { name: 'nope' } }], status: 200, error: -32602 },
    { name: 'an unsupported protocol version', body: { ...ping, id: 11 }, headers: { 'mcp-protocol-version': '1999-01-01' }, status: 400, error: -32600, id: 11 },
    { name: 'an unsupported protocol version in a batch', body: [{ ...ping, id: 12 }, { ...ping, id: 13 }], headers: { 'mcp-protocol-version': '1999-01-01' }, status: 400, error: -32600, id: 12 },
    { name: 'an unsupported protocol version of a notification', body: { jsonrpc: '2.0', method: 'notifications/initialized' }, headers: { 'mcp-protocol-version': '1999-01-01' }, status: 400, error: -32600, id: null },
    { name: 'a supported protocol version', body: ping, headers: { 'mcp-protocol-version': '2025-06-18' }, status: 200 },
    { name: 'the scheme in capitals', body: ping, headers: { authorization: `BEARER ${TOKEN}` }, status: 200 },
    { name: 'the host in capitals', body: ping, headers: { host: `LOCALHOST:${port}` }, status: 200 },
    { name: 'a wrong token', body: ping, headers: { authorization: 'Bearer nope' }, status: 401, error: -32001 },
  ];
  for (const c of cases) {
    const r = await raw(c.body, c.headers);
    assert.equal(r.status, c.status, c.name);
    if (c.error) assert.equal([JSON.parse(r.text)].flat()[0].error.code, c.error, c.name);
    if ('id' in c) assert.equal([JSON.parse(r.text)].flat()[0].id, c.id, c.name);
  }
  // What Allow names is what this server takes: GET and HEAD are refused as well.
  const put = await fetch(`http://127.0.0.1:${port}/mcp`, { method: 'PUT', body: '{}', headers: { authorization: `Bearer ${TOKEN}` } });
  assert.equal(put.status, 405);
  assert.equal(put.headers.get('allow'), 'POST, DELETE');
  for (const method of put.headers.get('allow').split(', ')) {
    assert.notEqual((await fetch(`http://127.0.0.1:${port}/mcp`, { method, headers: { authorization: `Bearer ${TOKEN}` }, body: method === 'POST' ? JSON.stringify(ping) : undefined })).status, 405, method);
  }
  const refused = await raw(ping, { authorization: 'Bearer nope' });
  assert.match(refused.headers['www-authenticate'], /^Bearer .*error_description="[^"]*Settings > AI agents/);

  const session = (await raw({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { clientInfo: { name: 'ender' } } })).session;
  assert.equal((await raw(ping, { 'mcp-session-id': session })).status, 200);
  const del = (headers) => fetch(`http://127.0.0.1:${port}/mcp`, { method: 'DELETE', headers }).then((r) => r.status);
  assert.equal(await del({ 'mcp-session-id': session }), 401, 'ending a session needs the token');
  assert.equal((await raw(ping, { 'mcp-session-id': session })).status, 200);
  assert.equal(await del({ 'mcp-session-id': session, authorization: `Bearer ${TOKEN}` }), 200);
  const ended = await raw({ ...ping, id: 'after-end' }, { 'mcp-session-id': session });
  assert.equal(ended.status, 404);
  assert.equal(JSON.parse(ended.text).error.message, 'This session was ended. Initialize a new session.');
  assert.equal(JSON.parse(ended.text).id, 'after-end');
});

// The first event from `mark` on that matches.
function waitAfter(mark, match) { return waitFor((e) => events.indexOf(e) >= mark && match(e)); }

test('a cancelled call ends at once: its dialog closes, nothing is sent, its slot is free, and a late Allow grants nothing', async () => {
  await setAccess('ask');
  const { client } = await httpClient();
  const cancelledUrl = (round, i) => `${peerUrl}/cancelled/${round}/${i}`;
  const waitingFor = (status, part) => status.pending.filter((p) => p.title.includes(part));
  const withdrawn = [];
  // Forty cancelled calls, twenty at a time: more than the calls that may wait for the user.
  for (let round = 0; round < 2; round++) {
    const mark = events.length;
    const calls = Array.from({ length: 20 }, (_, i) => {
      const controller = new AbortController();
      const call = client.callTool({ name: 'send_request', arguments: { url: cancelledUrl(round, i) } }, undefined,
        { signal: controller.signal, timeout: 60000 }).then(() => 'answered', () => 'cancelled');
      return { controller, call };
    });
    const asked = await waitAfter(mark, (e) => e.event === 'status' && waitingFor(e.status, `/cancelled/${round}/`).length === 20);
    withdrawn.push(...waitingFor(asked.status, `/cancelled/${round}/`).map((p) => p.id));
    const cancelMark = events.length;
    for (const c of calls) c.controller.abort();
    for (const c of calls) assert.equal(await c.call, 'cancelled');
    // Every dialog closes.
    await waitAfter(cancelMark, (e) => e.event === 'status' && waitingFor(e.status, '/cancelled/').length === 0);
  }
  // The user's late Allow finds nothing to allow, so the identical retry asks again.
  for (const id of withdrawn) send({ cmd: 'answer', id, allow: true });
  const mark = events.length;
  const retry = client.callTool({ name: 'send_request', arguments: { url: cancelledUrl(0, 0) } });
  const more = client.callTool({ name: 'create_collection', arguments: { name: 'After forty' } });
  const asked = await waitAfter(mark, (e) => e.event === 'status' && waitingFor(e.status, '/cancelled/0/0').length === 1 &&
    waitingFor(e.status, 'After forty').length === 1);
  for (const p of [...waitingFor(asked.status, '/cancelled/'), ...waitingFor(asked.status, 'After forty')]) send({ cmd: 'answer', id: p.id, allow: false });
  assert.match(text(await retry), /^The user declined/);
  assert.match(text(await more), /^The user declined/);
  assert.deepEqual(received.filter((r) => r.url.startsWith('/cancelled/')), [], 'a cancelled call was sent');
  await client.close();
  await setAccess('write');
});

test('a late Allow is picked up by the identical retry from a new session; identical waiting calls share one dialog', async () => {
  await setAccess('ask');
  send({ cmd: 'wait', ms: 200 });
  const names = (match) => lastStatus().pending.filter((p) => JSON.stringify(p).includes(match));
  // The first client gives up after the wait; the user allows afterwards.
  const first = await httpClient();
  const waited = await first.client.callTool({ name: 'create_collection', arguments: { name: 'Late grant' } });
  assert.match(text(waited), STILL_WAITING);
  await first.client.close();
  const [entry] = names('Late grant');
  send({ cmd: 'answer', id: entry.id, allow: true });
  await waitFor((e) => e.event === 'status' && !e.status.pending.some((p) => p.id === entry.id));
  // A client of another make, in a session of its own, retries: it goes ahead at once, once.
  const retry = await aiHttpClient();
  const done = await retry.callTool({ name: 'create_collection', arguments: { name: 'Late grant' } });
  assert.equal(done.isError, false, text(done));
  assert.match(text(await retry.callTool({ name: 'create_collection', arguments: { name: 'Late grant' } })), STILL_WAITING);
  await retry.close();
  assert.equal((await currentWorkspace()).collections.filter((c) => c.name === 'Late grant').length, 1);
  // Two sessions make the identical call at once: one dialog.
  const a = await httpClient();
  const b = await httpClient();
  const both = await Promise.all([a, b].map(({ client }) => client.callTool({ name: 'create_collection', arguments: { name: 'One dialog' } })));
  for (const r of both) assert.match(text(r), STILL_WAITING);
  assert.equal(names('One dialog').length, 1);
  for (const p of [...names('One dialog'), ...names('Late grant')]) send({ cmd: 'answer', id: p.id, allow: false });
  send({ cmd: 'wait', ms: 45000 });
  await setAccess('write');
  await a.client.close();
  await b.client.close();
});

test('a call waiting for the user tells an agent that asked for progress, over HTTP and through the bridge', async () => {
  await setAccess('ask');
  send({ cmd: 'wait', ms: 800 });
  const { client } = await httpClient();
  const seen = [];
  const waited = await client.callTool({ name: 'create_collection', arguments: { name: 'With progress' } }, undefined,
    { onprogress: (p) => seen.push(p) });
  assert.match(text(waited), STILL_WAITING);
  assert.ok(seen.length >= 1, 'no progress while the call waited');
  for (const p of seen) {
    assert.ok(Math.abs(p.total - 0.8) < 1e-9 && p.progress > 0 && p.progress < p.total, JSON.stringify(p));
  }
  assert.deepEqual(seen.map((p) => p.progress), [...seen.map((p) => p.progress)].sort((x, y) => x - y));
  // Without a progress token the answer stays one JSON body.
  const plain = await raw({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'create_collection', arguments: { name: 'With progress' } } });
  assert.match(plain.headers['content-type'], /^application\/json/);
  await client.close();
  // Through the bridge the events arrive as lines, the progress before the answer.
  const b = bridge();
  b.send(initialize('init'));
  await b.answer('init');
  b.send({ jsonrpc: '2.0', id: 'p', method: 'tools/call',
    params: { name: 'create_collection', arguments: { name: 'With progress' }, _meta: { progressToken: 'tok' } } });
  const answer = await b.answer('p');
  assert.match(text(answer.result), STILL_WAITING);
  const notes = b.answers.filter((a) => a.method === 'notifications/progress');
  assert.ok(notes.length >= 1, 'the bridge relayed no progress');
  assert.ok(notes.every((n) => n.params.progressToken === 'tok'));
  assert.ok(b.answers.indexOf(notes[0]) < b.answers.indexOf(answer));
  assert.equal(await b.end(), 0);
  for (const p of lastStatus().pending.filter((x) => JSON.stringify(x).includes('With progress'))) send({ cmd: 'answer', id: p.id, allow: false });
  send({ cmd: 'wait', ms: 45000 });
  await setAccess('write');
});

// Connections that never send a byte, as an idle flood opens them.
async function idleConnections(n) {
  const idle = [];
  for (let i = 0; i < n; i++) {
    idle.push(await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => resolve(s));
      s.on('error', () => {});
    }));
  }
  return idle;
}

test('a hundred idle connections without a token do not lock agents out', async () => {
  const idle = await idleConnections(100);
  // The new client's first calls go out on connections of their own, beside the idle ones.
  const { client } = await httpClient();
  await client.ping({ timeout: 1000 });
  assert.equal((await client.listTools({}, { timeout: 1000 })).tools.length, 10);
  await client.close();
  for (const s of idle) s.destroy();
});

test('256 parallel calls of one client all answer, with a hundred idle connections beside them', async () => {
  const idle = await idleConnections(100);
  const { client } = await httpClient();
  const results = await Promise.allSettled(Array.from({ length: 256 }, () => client.callTool({ name: 'list_collections', arguments: {} })));
  const lost = results.filter((r) => r.status === 'rejected').map((r) => String(r.reason));
  assert.deepEqual(lost, [], `${lost.length} of 256 calls were lost`);
  for (const r of results) assert.equal(JSON.parse(text(r.value)).collections[0].name, 'Orders');
  await client.close();
  for (const s of idle) s.destroy();
});

// Eight clients of 64 calls each at once, over HTTP and through eight bridges: more connections
// than the server takes. A call the server will not take is told it is busy and reaches nobody;
// every call the peer received was answered to its agent.
test('a flood of clients past the connection caps: every call sent is answered, every other one told busy', async () => {
  const sentTo = (path) => received.some((r) => r.url === path);
  const check = (outcomes) => {
    let answered = 0;
    for (const { path, ok, error } of outcomes) {
      if (ok) answered++;
      else assert.match(error, /Molvek is busy/, `${path}: ${error}`);
      assert.equal(sentTo(path), ok, `${path} was ${ok ? 'answered but not sent' : 'sent but not answered'}`);
    }
    assert.ok(answered > 0);
  };
  const call = (c, i, via) => ({ name: 'send_request', arguments: { method: 'GET', url: `${peerUrl}/flood/${via}/${c}/${i}` } });
  const clients = await Promise.all(Array.from({ length: 8 }, () => httpClient()));
  const overHttp = await Promise.all(clients.flatMap(({ client }, c) => Array.from({ length: 64 }, (_, i) =>
    client.callTool(call(c, i, 'http')).then((r) => ({ path: `/flood/http/${c}/${i}`, ok: !r.isError, error: text(r) }),
      (e) => ({ path: `/flood/http/${c}/${i}`, ok: false, error: String(e) })))));
  check(overHttp);
  await Promise.all(clients.map(({ client }) => client.close()));

  const bridges = Array.from({ length: 8 }, () => bridge());
  await Promise.all(bridges.map(async (b, c) => {
    b.send(initialize(`init-${c}`));
    // The first call may meet a full server as well; it is told so, and sent again.
    while ((await b.answer(`init-${c}`)).error) {
      b.answers.splice(0);
      b.send(initialize(`init-${c}`));
    }
  }));
  for (const [c, b] of bridges.entries()) {
    for (let i = 0; i < 64; i++) b.send({ jsonrpc: '2.0', id: `call-${i}`, method: 'tools/call', params: call(c, i, 'bridge') });
  }
  const throughBridges = await Promise.all(bridges.flatMap((b, c) => Array.from({ length: 64 }, async (_, i) => {
    const a = await b.answer(`call-${i}`);
    return { path: `/flood/bridge/${c}/${i}`, ok: !!a.result && !a.result.isError, error: a.error?.message ?? text(a.result) };
  })));
  check(throughBridges);
  for (const b of bridges) assert.equal(await b.end(), 0);
  // The clients' pooled connections stay open, idle; once idle a moment they make room for a
  // new one, which is answered.
  let after;
  while ((after = await raw({ jsonrpc: '2.0', id: 'after', method: 'ping' })).status === 503) {
    await new Promise((r) => setTimeout(r, Number(after.headers['retry-after']) * 100));
  }
  assert.deepEqual(JSON.parse(after.text).result, {});
});

test('a flood of calls is answered call by call and reaches the page as a few notices', async () => {
  const mark = events.length;
  const batch = Array.from({ length: 1000 }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'nope' } }));
  const replies = await Promise.all(Array.from({ length: 10 }, () => raw(batch)));
  for (const r of replies) {
    assert.equal(r.status, 200);
    const answers = JSON.parse(r.text);
    assert.equal(answers.length, 1000);
    assert.ok(answers.every((a, i) => a.id === i && a.error.code === -32602));
  }
  const notices = events.slice(mark).filter((e) => e.event === 'status').length;
  assert.ok(notices < 1000, `${notices} status notices for 10,000 calls`);
});

test('a second, independent client (the AI SDK) over HTTP', async () => {
  const c = await aiHttpClient();
  assert.deepEqual((await c.listTools()).tools.map((t) => t.name), TOOLS);
  const r = await c.callTool({ name: 'list_collections', arguments: {} });
  assert.equal(JSON.parse(text(r)).collections[0].name, 'Orders');
  await c.close();
});

test('a second, independent client (the AI SDK) over stdio with its default environment', async () => {
  // Its default environment passes on HOME, PATH, USER, SHELL, TERM and LOGNAME only.
  const transport = new aiSdkStdio.Experimental_StdioMCPTransport({ command: process.env.MOLVEK_BINARY, args: ['mcp'], env: { HOME: home } });
  const c = await aiSdk.createMCPClient({ transport });
  assert.deepEqual((await c.listTools()).tools.map((t) => t.name), TOOLS);
  const r = await c.callTool({ name: 'list_collections', arguments: {} });
  assert.equal(JSON.parse(text(r)).collections[0].name, 'Orders');
  await c.close();
});

test('the SDK over stdio with its default environment', async () => {
  const transport = new StdioClientTransport({ command: process.env.MOLVEK_BINARY, args: ['mcp'], env: { HOME: home } });
  const client = new Client({ name: 'stdio-default', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), TOOLS);
  await client.close();
});

test('sessions survive a restart and are forgotten with a new token', async () => {
  const init = await raw({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { clientInfo: { name: 'keeper' } } });
  const session = init.session;
  const mark = events.length;
  const later = (match) => waitFor((e) => events.indexOf(e) >= mark && match(e));
  send({ cmd: 'restart' });
  await waitFor((e) => e.event === 'restarted');
  // Calls of earlier tests may still reach the page after the mark: each call here names itself.
  const logged = async (summary) => (await later((e) => e.event === 'status' && e.status.activity.some((a) => a.summary === summary)))
    .status.activity.find((a) => a.summary === summary);
  await raw({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'get_request', arguments: { request: 'after restart' } } }, { 'mcp-session-id': session });
  assert.equal((await logged('after restart')).client, 'keeper');
  send({ cmd: 'newToken' });
  const fresh = (await waitFor((e) => e.event === 'status' && e.status.settings.token !== TOKEN)).status.settings.token;
  const old = await raw({ jsonrpc: '2.0', id: 3, method: 'ping' });
  assert.equal(old.status, 401);
  // The forgotten session is answered 404, so its client opens a new one.
  const forgotten = await raw({ jsonrpc: '2.0', id: 4, method: 'ping' }, { authorization: `Bearer ${fresh}`, 'mcp-session-id': session });
  assert.equal(forgotten.status, 404);
  const res = await raw({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'get_request', arguments: { request: 'after new token' } } },
    { authorization: `Bearer ${fresh}` });
  assert.equal(res.status, 200);
  assert.equal((await logged('after new token')).client, 'Agent');
});

test('the SDK over stdio through `molvek mcp`', async () => {
  const transport = new StdioClientTransport({
    command: process.env.MOLVEK_BINARY, args: ['mcp'],
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir },
  });
  const client = new Client({ name: 'stdio-test', version: '1.0.0' });
  await client.connect(transport);
  await client.ping();
  const cols = JSON.parse(text(await client.callTool({ name: 'list_collections', arguments: {} })));
  assert.equal(cols.collections[0].name, 'Orders');
  await client.close();
});

test('the bridge answers parse errors with the position, and a line with its CR', async () => {
  const b = bridge({ ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir });
  b.child.stdin.write('{\n  \n{"jsonrpc":"2.0","id":9,"method":"ping"}\r\n');
  assert.deepEqual(await b.answer(9), { jsonrpc: '2.0', id: 9, result: {} });
  const refused = await b.error(-32700);
  assert.equal(refused.id, null);
  assert.match(refused.error.message, /line 1 column 1$/);
  assert.equal(await b.end(), 0);
});

test('the bridge exits at once when its input ends, writing nothing for a call that waits for the user, whose dialog closes', async () => {
  await setAccess('ask');
  const mark = events.length;
  const b = bridge();
  b.send(initialize('init'));
  await b.answer('init');
  b.send({ jsonrpc: '2.0', id: 'held', method: 'tools/call', params: { name: 'create_collection', arguments: { name: 'Held at the end' } } });
  const asked = await waitAfter(mark, (e) => e.event === 'status' && e.status.pending.some((p) => p.title.includes('Held at the end')));
  // The approval would keep the call for 45 s: the bridge does not wait for it.
  const endMark = events.length;
  assert.equal(await b.end(), 0);
  assert.ok(!b.answers.some((a) => a.id === 'held'), 'the bridge wrote an answer after its input ended');
  // The agent went away without a cancel: its call is taken back as a cancel would take it.
  await waitAfter(endMark, (e) => e.event === 'status' && !e.status.pending.some((p) => p.title.includes('Held at the end')));
  for (const p of asked.status.pending.filter((x) => x.title.includes('Held at the end'))) send({ cmd: 'answer', id: p.id, allow: true });
  assert.equal((await currentWorkspace()).collections.filter((c) => c.name === 'Held at the end').length, 0);
  await setAccess('write');
});

test('the bridge without a running program tells the agent so', async () => {
  const elsewhere = join(root, 'elsewhere');
  const child = spawn(process.env.MOLVEK_BINARY, ['mcp'], { env: { HOME: elsewhere, PATH: process.env.PATH, XDG_RUNTIME_DIR: join(runtimeDir, 'none') } });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stdin.end('{"jsonrpc":"2.0","id":7,"method":"ping"}\n{"jsonrpc":"2.0","method":"x"}\n');
  await new Promise((r) => child.on('exit', r));
  const lines = out.trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(lines.length, 1);
  assert.equal(lines[0].id, 7);
  assert.equal(lines[0].error.code, -32000);
  assert.match(lines[0].error.message, /^Molvek is not running/);
});

// Last: it ends the program.
test('the program quitting while a call waits: the call is answered and nothing hangs', async () => {
  await setAccess('ask');
  const { client } = await httpClient(undefined, lastStatus().settings.token); // renewed above
  const call = client.callTool({ name: 'create_collection', arguments: { name: 'At quit' } });
  await waitFor((e) => e.event === 'status' && e.status.pending.some((p) => JSON.stringify(p).includes('At quit')));
  const exited = new Promise((resolve) => harness.on('exit', resolve));
  send({ cmd: 'quit' });
  const r = await call;
  assert.equal(r.isError, true);
  assert.equal(text(r), WITHDRAWN);
  assert.equal(await exited, 0);
});
