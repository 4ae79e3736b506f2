// The random-kill workload (run by scripts/kill-workload.sh under Xvfb and a D-Bus session of its
// own). One collection folder, "Orders", with requests that each belong to one writer, so that
// every value a writer was told is saved has one place it must be found:
//   u1-u3  the user: opens the request in the window, types at the end of its URL, Ctrl+S; saved
//          once the tab shows clean
//   a1-a2  an agent (the official MCP SDK client, access "write"): save_request of a new URL;
//          saved once the tool answers; besides, set_variable in "Dev" and send_request to a
//          loopback peer (in "workspace.json" once answered)
//   w1-w2  an outside editor: writes the file whole (saved at once: the program must never
//          write over it), and renames x1's file back and forth (mv), the request keeping its place
// All lanes run at once; after a random time the program gets SIGKILL, sometimes the editor
// renames while it is down, and the program starts again. After each start: every TOML file and
// "workspace.json" read (nothing corrupt), no "*.tmp~" left, the sidebar lists every request once
// in the collection's order, each request's URL on disk is the last one its writer was told is
// saved or one it sent after (an edit of the user's may instead be offered in the window), the
// agent's variables and sends are in "workspace.json". Figures at the end; exit 1 on any loss.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const source = process.env.MOLVEK_SOURCE_DIR ?? process.cwd();
const e2e = path.join(source, 'tests/e2e');
const { readToml } = await import(path.join(e2e, 'support.js'));
const { alive, pageTools, reservedPort, startOnWorkspace, startSession } = await import(path.join(e2e, 'webdriver.js'));
const { requestFile } = await import(path.join(e2e, 'folders.js'));
const { By, Key } = createRequire(path.join(e2e, 'package.json'))('selenium-webdriver');
const sdk = createRequire(path.join(source, 'tests/peers/mcp/package.json'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');

const KILLS = Number(process.env.KILLS ?? 60);
// KILL_LANES: the writers that run (default all); KILL_RENAMES=0: the editor writes but never renames.
const LANES = (process.env.KILL_LANES ?? 'user,agent,editor').split(',');
const RENAMES = process.env.KILL_RENAMES !== '0';
const MIN_MS = Number(process.env.KILL_MIN_MS ?? 300);
const MAX_MS = Number(process.env.KILL_MAX_MS ?? 3000);
let seed = Number(process.env.KILL_SEED ?? Date.now() % 2147483647);
console.log(`kill-workload: seed ${seed}, ${KILLS} kills, ${MIN_MS}-${MAX_MS} ms of work before each`);
/** A repeatable random number in [0, 1) (Park-Miller). */
const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const pick = (list) => list[Math.floor(random() * list.length)];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const BASE = 'http://127.0.0.1:9';
const TOKEN = 'b'.repeat(64);
const home = path.join(os.tmpdir(), `molvek-kill-${randomBytes(6).toString('hex')}`);
const folder = path.join(home, 'orders');
const dataDir = path.join(home, 'data', 'com.tarnwell.molvek');
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, XDG_RUNTIME_DIR: path.join(home, 'run') };

// The requests in the collection's order: id, shown name, its writer, its file names.
const requests = [
  { id: 'u1', writer: 'user' }, { id: 'a1', writer: 'agent' }, { id: 'w1', writer: 'editor' }, { id: 'x1', writer: 'renamer' },
  { id: 'u2', writer: 'user' }, { id: 'a2', writer: 'agent' }, { id: 'w2', writer: 'editor' }, { id: 'u3', writer: 'user' },
].map((r) => ({ ...r, name: `Request ${r.id}` }));
const byId = Object.fromEntries(requests.map((r) => [r.id, r]));
// Per request: every URL its writer sent, in order, and the index of the last one it was told is saved.
const sent = Object.fromEntries(requests.map((r) => [r.id, [`${BASE}/${r.id}`]]));
const confirmed = Object.fromEntries(requests.map((r) => [r.id, 0]));
const allowed = (id) => sent[id].slice(confirmed[id]);
// Per user request: the index of the last URL a clean tab showed, written or not.
const shownClean = Object.fromEntries(requests.map((r) => [r.id, 0]));
const variables = new Map(); // key -> value the agent was told is set
const sends = []; // URLs the agent was told are in the history, oldest first
let renamed = false; // x1's file is "x1-moved.toml"
let afterKill = {}; // each request's files and URLs right after the last kill, before the start
let journalAfterKill = ''; // the texts of the journal's files then
const figures = { kills: 0, rounds: 0, userSaves: 0, agentSaves: 0, agentVariables: 0, agentSends: 0, editorWrites: 0, renames: 0,
  renamesWhileDown: 0, offeredNotOnDisk: 0, cleanTabInAutosaveDelay: 0, slowestWriteMs: 0, losses: 0, corrupt: 0 };
const faults = [];
const fault = (kind, text) => {
  figures[kind] += 1;
  faults.push(`round ${figures.rounds}: ${text}`);
  console.log(`FAULT (${kind}) round ${figures.rounds}: ${text}`);
};

function setUp() {
  fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  fs.writeFileSync(path.join(folder, 'collection.toml'),
    `id = "col-orders"\nname = "Orders"\norder = [${requests.map((r) => `"${r.id}.toml"`).join(', ')}]\n`);
  for (const r of requests) fs.writeFileSync(path.join(folder, `${r.id}.toml`), requestFile(r.id, r.name, `${BASE}/${r.id}`));
  fs.writeFileSync(path.join(folder, '.gitignore'), '.env\n');
  fs.mkdirSync(dataDir, { recursive: true });
}

/** The editor's whole write of request ID with URL, through a sibling and a rename, as editors save. */
function editorWrites(id, url) {
  const file = path.join(folder, id === 'x1' && renamed ? 'x1-moved.toml' : `${id}.toml`);
  const tmp = `${file}.editor-swap`;
  fs.writeFileSync(tmp, requestFile(id, byId[id].name, url));
  fs.renameSync(tmp, file);
}

function renameX1() {
  const [from, to] = renamed ? ['x1-moved.toml', 'x1.toml'] : ['x1.toml', 'x1-moved.toml'];
  fs.renameSync(path.join(folder, from), path.join(folder, to));
  renamed = !renamed;
}

// --- the program and its agent -----------------------------------------------------------------

let session = null;
let driver = null;
let client = null;
let mcpPort = 0;
let peer = null;
const tools = pageTools(() => driver);

async function start(first) {
  if (first) {
    fs.writeFileSync(path.join(dataDir, 'mcp.json'), JSON.stringify({ enabled: true, port: mcpPort, token: TOKEN, access: 'write', revealSecrets: false }), { mode: 0o600 });
    session = await startOnWorkspace(process.env.MOLVEK_E2E_APP, env, {
      version: 1,
      collections: [{ id: 'col-orders', name: 'Orders', path: '~/orders', requests: [] }],
      history: [],
      environments: [{ id: 'env-dev', name: 'Dev', variables: [] }],
      activeEnvironmentId: null,
      options: { proxy: { mode: 'none' } },
    });
  } else {
    session = await startSession(process.env.MOLVEK_E2E_APP, [], env);
  }
  driver = session.driver;
  await tools.until(async () => (await driver.findElements(By.css('.tree-row.request-row .row-name'))).length >= requests.length,
    'the sidebar does not show the requests', 60000);
  for (let attempt = 0; ; attempt++) {
    try {
      client = new Client({ name: 'kill-workload', version: '1.0.0' });
      await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${mcpPort}/mcp`),
        { requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } } }));
      return;
    } catch (e) {
      if (attempt === 100) throw e;
      await pause(100);
    }
  }
}

async function kill() {
  const pid = session.pid();
  process.kill(pid, 'SIGKILL');
  figures.kills += 1;
  const end = Date.now() + 10000;
  while (alive(pid) && Date.now() < end) await pause(20);
  await client?.close().catch(() => {});
  client = null;
  await session.stop().catch(() => {});
  session = null;
  driver = null;
}

// --- the lanes ---------------------------------------------------------------------------------

async function userLane(round, stop) {
  for (let n = 0; !stop.now; n++) {
    const id = pick(['u1', 'u2', 'u3']);
    await (await tools.row(byId[id].name)).click();
    const active = () => driver.executeScript('return [...document.querySelectorAll(".tree-row.request-row.active .row-name")].map((e) => e.textContent)');
    await tools.until(async () => JSON.stringify(await active()) === JSON.stringify([byId[id].name]), `${id} did not open`, 10000)
      .catch(async (e) => { throw new Error(`${e.message}: the active rows are ${JSON.stringify(await active())}`); });
    const field = await driver.findElement(By.css('input[aria-label="URL"]'));
    await field.click();
    const suffix = `/r${round}u${n}`;
    await field.sendKeys(Key.END, suffix);
    const url = await field.getAttribute('value');
    if (!url.endsWith(suffix)) continue; // the field was drawn again under the typing
    sent[id].push(url);
    const at = sent[id].length - 1;
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await tools.until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 0, `${id} stayed unsaved`, 10000);
    if (stop.now || (await field.getAttribute('value')) !== url) continue;
    // The tab shows clean: the request is saved in the workspace, which the autosave writes 400 ms
    // after the last change (the design's one deferred writer). Saved on disk once the file has it.
    shownClean[id] = Math.max(shownClean[id], at);
    const cleanAt = Date.now();
    const file = () => path.join(folder, id === 'x1' && renamed ? 'x1-moved.toml' : `${id}.toml`);
    while (!stop.now && !fs.readFileSync(file(), 'utf8').includes(`url = "${url}"`)) {
      if (Date.now() - cleanAt > 10000) throw new Error(`${id}: the clean tab's ${url} did not reach the disk in 10 s`);
      await pause(10);
    }
    if (stop.now) return;
    figures.slowestWriteMs = Math.max(figures.slowestWriteMs, Date.now() - cleanAt);
    confirmed[id] = Math.max(confirmed[id], at);
    figures.userSaves += 1;
  }
}

async function agentLane(round, stop) {
  for (let n = 0; !stop.now; n++) {
    await pause(between(0, 150));
    const what = random();
    if (what < 0.6) {
      const id = pick(['a1', 'a2']);
      const url = `${BASE}/${id}/r${round}a${n}`;
      sent[id].push(url);
      const at = sent[id].length - 1;
      const r = await client.callTool({ name: 'save_request', arguments: { collection: 'Orders', id, url } });
      if (r.isError) throw new Error(`save_request: ${r.content[0].text}`);
      confirmed[id] = Math.max(confirmed[id], at);
      figures.agentSaves += 1;
    } else if (what < 0.8) {
      const key = `k${round}x${n}`;
      const r = await client.callTool({ name: 'set_variable', arguments: { environment: 'Dev', key, value: `v${round}` } });
      if (r.isError) throw new Error(`set_variable: ${r.content[0].text}`);
      variables.set(key, `v${round}`);
      figures.agentVariables += 1;
    } else {
      const url = `${peer.base}/r${round}s${n}`;
      const r = await client.callTool({ name: 'send_request', arguments: { method: 'GET', url } });
      if (r.isError) throw new Error(`send_request: ${r.content[0].text}`);
      sends.push(url);
      figures.agentSends += 1;
    }
  }
}

async function editorLane(round, stop) {
  for (let n = 0; !stop.now; n++) {
    await pause(between(50, 400));
    if (stop.now) return;
    if (RENAMES && random() < 0.3) {
      renameX1();
      figures.renames += 1;
    } else {
      const id = pick(['w1', 'w2']);
      const url = `${BASE}/${id}/r${round}e${n}`;
      editorWrites(id, url);
      sent[id].push(url);
      confirmed[id] = sent[id].length - 1;
      figures.editorWrites += 1;
    }
  }
}

// --- the checks after a start ------------------------------------------------------------------

const urlsOnDisk = () => {
  const out = {};
  for (const [file, value] of Object.entries(readToml(folder))) {
    if (file === 'collection.toml' || file.endsWith('folder.toml')) continue;
    (out[value.id] ??= []).push({ file, url: value.url });
  }
  return out;
};

async function check() {
  // Nothing corrupt: every TOML file reads, so does every JSON store, and the start's load took
  // away what a cut save left.
  let files;
  try {
    files = urlsOnDisk();
  } catch (e) {
    fault('corrupt', `a TOML file does not read: ${e.message.split('\n').slice(-3).join(' ')}`);
    return;
  }
  const stores = [path.join(dataDir, 'workspace.json'), ...['pending', 'folder-copies'].flatMap((d) => {
    const dir = path.join(dataDir, d);
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => path.join(dir, f)) : [];
  })];
  for (const file of stores) {
    try {
      JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (e) {
      fault('corrupt', `${path.relative(home, file)} does not read: ${e.message}`);
    }
  }
  const strays = fs.readdirSync(folder).filter((f) => f.endsWith('.tmp~'));
  if (strays.length) fault('corrupt', `"tmp~" siblings left after the start: ${strays.join(', ')}`);

  // Every request once, on disk and in the sidebar, in the collection's order.
  const names = await driver.executeScript('return [...document.querySelectorAll(".tree-row.request-row .row-name")].map((e) => e.textContent)');
  if (JSON.stringify(names) !== JSON.stringify(requests.map((r) => r.name))) {
    fault('losses', `the sidebar shows ${JSON.stringify(names)}`);
  }
  for (const r of requests) {
    const found = files[r.id] ?? [];
    if (found.length !== 1) {
      fault('losses', `${r.id} is in ${found.length} files: ${JSON.stringify(found)}`);
      continue;
    }
    if (r.writer === 'user' && sent[r.id].indexOf(found[0].url) < shownClean[r.id] && allowed(r.id).includes(found[0].url)) {
      // A clean tab the kill met within the autosave's delay, before its write.
      figures.cleanTabInAutosaveDelay += 1;
      shownClean[r.id] = confirmed[r.id];
    }
    if (allowed(r.id).includes(found[0].url)) continue;
    if (r.writer === 'user' || r.writer === 'agent') {
      // A save the folder did not take (another writer had changed it) is kept in the journal and
      // comes back at the start: laid over the page's copy, which the next save writes, or offered.
      await (await tools.row(r.name)).click();
      const shown = await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value');
      if (allowed(r.id).includes(shown)) {
        figures.offeredNotOnDisk += 1;
        continue;
      }
      const inJournal = journalAfterKill.includes(`"${sent[r.id][confirmed[r.id]]}"`);
      fault('losses', `${r.id}: the disk holds ${found[0].url} (right after the kill ${afterKill[r.id]?.[0]?.url}; the journal ${inJournal ? 'held' : 'did not hold'} the saved URL), the window ${shown}; saved was ${sent[r.id][confirmed[r.id]]} (sent since: ${sent[r.id].length - 1 - confirmed[r.id]})`);
      continue;
    }
    fault('losses', `${r.id}: the disk holds ${found[0].url} (right after the kill ${afterKill[r.id]?.[0]?.url}); saved was ${sent[r.id][confirmed[r.id]]} (sent since: ${sent[r.id].length - 1 - confirmed[r.id]})`);
  }
  // The agent's variables and sends, as "workspace.json" holds them.
  let workspace = null;
  try {
    workspace = JSON.parse(fs.readFileSync(path.join(dataDir, 'workspace.json'), 'utf8'));
  } catch {
    return; // said above
  }
  const dev = (workspace.environments ?? []).find((e) => e.id === 'env-dev');
  for (const [key, value] of variables) {
    const row = dev?.variables?.find((v) => v.key === key);
    if (row?.value !== value) fault('losses', `the variable ${key} the agent set is ${row ? `"${row.value}"` : 'gone'}`);
  }
  // The history keeps its newest 100 entries; sends the kill cut short may have taken a few.
  const history = new Set((workspace.history ?? []).map((h) => h.request?.url ?? h.url));
  for (const url of sends.slice(-90)) {
    if (!history.has(url)) fault('losses', `the agent's send of ${url} is not in the history`);
  }
}

// --- the run -----------------------------------------------------------------------------------

async function round(n) {
  figures.rounds = n;
  const stop = { now: false };
  const chosen = [['user', userLane], ['agent', agentLane], ['editor', editorLane]].filter(([name]) => LANES.includes(name)).map(([, lane]) => lane);
  const lanes = chosen.map((lane) => lane(n, stop).catch((e) => {
    if (!stop.now || process.env.KILL_VERBOSE) console.log(`round ${n}: ${lane.name} stopped${stop.now ? ' by the kill' : ' early'}: ${e.message.split('\n')[0]}`);
  }));
  await pause(between(MIN_MS, MAX_MS));
  stop.now = true;
  await kill();
  await Promise.all(lanes);
  try {
    afterKill = urlsOnDisk();
  } catch {
    afterKill = {};
  }
  const pending = path.join(dataDir, 'pending');
  journalAfterKill = fs.existsSync(pending) ? fs.readdirSync(pending).map((f) => fs.readFileSync(path.join(pending, f), 'utf8')).join('\n') : '';
  if (RENAMES && LANES.includes('editor') && random() < 0.2) {
    renameX1();
    figures.renamesWhileDown += 1;
  }
  await start(false);
  // What the start writes (kept edits laid over the folder) settles before the look.
  await pause(1500);
  await check();
}

let status = 0;
try {
  setUp();
  mcpPort = await reservedPort();
  peer = await new Promise((resolve) => {
    const server = http.createServer((req, res) => res.end('sent'));
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
  await start(true);
  await check();
  for (let n = 1; n <= KILLS; n++) {
    await round(n);
    if (n % 10 === 0) console.log(`after ${n} kills: ${JSON.stringify(figures)}`);
  }
} catch (e) {
  console.log(`kill-workload: the run stopped: ${e.stack}`);
  if (session) console.log(`the program's log: ${session.log}`);
  status = 2;
} finally {
  await client?.close().catch(() => {});
  await session?.stop().catch(() => {});
  peer?.server.close();
}
console.log(`figures: ${JSON.stringify(figures)}`);
for (const f of faults) console.log(`  ${f}`);
if (!status && (figures.losses || figures.corrupt)) status = 1;
if (!status) fs.rmSync(home, { recursive: true, force: true });
else console.log(`kept for a look: ${home}`);
process.exit(status);
