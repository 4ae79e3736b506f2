// The window while large things arrive, in the real program against servers this script starts
// on 127.0.0.1. For each case, from the action to a moment after it has settled: the longest gap
// of a 10 ms timer in the page and the slowest of a trivial command (tray_available) the page
// calls every 50 ms, beside the goal of 100 ms for both.
// - sse: a stream of 100,000 events sent as fast as the server can, from Send to its end;
// - ws: one 60 MB text message, from Connect to the message listed;
// - runner: the runner opened on a collection of 3,000 requests;
// - error: a page error of 10 MB, until the core recorded it;
// - upload: a call whose arguments are 1 GiB, sent in uploads, until it is answered;
// - save: one request of a folder of 10,000 (50 MB of examples) edited in the URL field and saved
//   with Ctrl+S, until its file holds the edit;
// - save10: the same in a workspace of ten folders of 1,000 requests.
//   node stalls.js <molvek binary> [case...]
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { folderWorkspace, keptFiles, requestFile } from '../../tests/e2e/folders.js';
import { pageTools, startOnWorkspace } from '../../tests/e2e/webdriver.js';

const { By, Key } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const [binary, ...only] = process.argv.slice(2);
if (!binary) {
  console.error('usage: stalls.js <molvek binary> [case...]');
  process.exit(2);
}
const GOAL_MS = 100;
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const SSE_EVENTS = QUICK ? 2000 : 100000;
const WS_MB = QUICK ? 2 : 60;
const RUNNER_REQUESTS = QUICK ? 100 : 3000;
const ERROR_MB = QUICK ? 1 : 10;
const UPLOAD_MB = QUICK ? 8 : 1020;
const SAVE_REQUESTS = QUICK ? 200 : 10000;
const EXAMPLE_BYTES = 5000; // 50 MB over 10,000 requests
const here = path.dirname(new URL(import.meta.url).pathname);
const progress = (what) => process.stderr.write(`stalls bench: ${what}\n`);

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/sse') {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const n = Number(url.searchParams.get('n'));
  let i = 0;
  const more = () => {
    while (i < n) {
      if (!res.write(`id: ${i}\nevent: tick\ndata: {"n":${i},"text":"an event of the flood"}\n\n`)) {
        i++;
        return res.once('drain', more);
      }
      i++;
    }
    res.end();
  };
  more();
});
const { WebSocketServer } = createRequire(import.meta.url)(path.join(here, '..', '..', 'tests', 'peers', 'ws', 'node_modules', 'ws'));
const wss = new WebSocketServer({ server, maxPayload: 128 << 20 });
// One message in frames of 1 MB (a client takes frames of up to 16 MB).
wss.on('connection', (socket) => {
  const piece = 'x'.repeat(1 << 20);
  for (let i = 0; i < WS_MB; i++) socket.send(piece, { fin: i === WS_MB - 1 });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `127.0.0.1:${server.address().port}`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-stalls-'));
/** The environment of a program whose home is HOME's folder NAME. */
const envIn = (name) => {
  const dir = path.join(home, name);
  fs.mkdirSync(dir, { recursive: true });
  return { XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config'), HOME: dir };
};
const requests = Array.from({ length: RUNNER_REQUESTS }, (_, i) => ({
  id: `r${i}`, name: `Request ${i}`, method: 'GET', url: `http://${base}/items/${i}?page=1`,
  headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
  assertions: [{ source: 'status', path: '', op: 'eq', expected: '200', enabled: true }],
}));
const wants = (name) => only.length === 0 || only.includes(name);
const LIVE_CASES = ['sse', 'ws', 'runner', 'error', 'upload'];

// The probe: a 10 ms timer's gaps, and a trivial command every 50 ms with its slowest answer.
const PROBE = `
  window.__probe = {
    start() {
      this.gap = 0; this.cmd = 0; this.calls = 0; this.t0 = this.last = performance.now(); this.gapAt = 0;
      this.timer = setInterval(() => {
        const now = performance.now();
        if (now - this.last > this.gap) { this.gap = now - this.last; this.gapAt = this.last - this.t0; }
        this.last = now;
      }, 10);
      this.caller = setInterval(() => {
        const at = performance.now();
        window.__MOLVEK__.invoke('tray_available', {}).finally(() => { this.calls++; this.cmd = Math.max(this.cmd, performance.now() - at); });
      }, 50);
    },
    stop() {
      clearInterval(this.timer); clearInterval(this.caller);
      const now = performance.now();
      return { gap: Math.max(this.gap, now - this.last), gapAt: this.gapAt, cmd: this.cmd, calls: this.calls };
    },
  };`;

const verdict = (ms) => (ms <= GOAL_MS ? 'ok' : 'OVER GOAL');
console.log(`stalls in the real window (goal: no timer gap and no trivial command over ${GOAL_MS} ms)`);
const report = (r) =>
  console.log(`  ${r.name.padEnd(7)} ${r.what.padEnd(40)} ${String(r.took).padStart(6)} ms:` +
    ` page timer gap ${r.gap.toFixed(0).padStart(5)} ms ${verdict(r.gap).padEnd(9)}` +
    ` trivial command ${r.cmd.toFixed(0).padStart(5)} ms ${verdict(r.cmd).padEnd(9)} (${r.calls} calls;` +
    ` the longest gap from ${r.gapAt.toFixed(0)} ms)`);
let session = null;
let driver = null;
try {
  const { $, text, until, typeUrl, appendToUrl } = pageTools(() => driver);
  const urlButton = (label) => driver.findElement(By.xpath(`//div[contains(@class,"url-bar")]//button[normalize-space()="${label}"]`));
  const settle = (ms) => new Promise((r) => setTimeout(r, ms));
  /** Starts the program on WORKSPACE in a home of its own (the last one ends first). */
  const open = async (name, workspace) => {
    await session?.stop();
    session = await startOnWorkspace(binary, envIn(name), workspace);
    driver = session.driver;
    await driver.executeScript(PROBE);
    return session;
  };
  /** Runs `act` between the probe's start and stop, then `done` until it holds. */
  const measure = async (name, what, act) => {
    if (!wants(name)) return;
    progress(name);
    await driver.executeScript('window.__probe.start()');
    const t0 = Date.now();
    await act();
    const took = Date.now() - t0;
    await settle(300);
    const r = await driver.executeScript('return window.__probe.stop()');
    report({ name, what, took, ...r });
  };

  if (LIVE_CASES.some(wants)) {
    await open('live', {
      version: 1,
      collections: [{ id: 'big', name: 'Big', requests }],
      history: [], environments: [], activeEnvironmentId: null, options: { proxy: { mode: 'none' } },
    });
  }

  await measure('sse', `${SSE_EVENTS.toLocaleString('en')} events as fast as they come`, async () => {
    await typeUrl(`http://${base}/sse?n=${SSE_EVENTS}`);
    await (await urlButton('Send')).click();
    await until(async () => (await text('.meta-bar .chip.status')) !== null, 'the stream did not end', 120000);
  });

  await measure('ws', `one ${WS_MB} MB text message`, async () => {
    await (await $('button[title="New WebSocket request"]')).click();
    await until(async () => (await text('.ws-intro h3')) === 'WebSocket', 'no WebSocket tab');
    await typeUrl(`ws://${base}/big`);
    await (await urlButton('Connect')).click();
    await until(async () => (await driver.findElements(By.css('.ws-list .message-row.in'))).length > 0, 'the message was not listed', 120000);
  });
  if (wants('ws')) {
    await (await $('.ws-head .disconnect')).click().catch(() => {});
  }

  await measure('runner', `the runner on ${RUNNER_REQUESTS.toLocaleString('en')} requests`, async () => {
    await driver.executeScript('document.querySelector(\'.tree-row button[title="Run collection"]\').click()');
    await until(async () => (await text('.runner-dialog .modal-title')) === 'Run “Big”', 'the runner did not open', 60000);
  });
  if (wants('runner')) {
    await driver.executeScript('document.querySelector(".runner-dialog")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
  }

  await measure('error', `a page error of ${ERROR_MB} MB`, async () => {
    const before = await driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; window.__MOLVEK__.invoke("crash_list", {}).then((l) => done(l.length), () => done(-1));');
    await driver.executeScript(`setTimeout(() => { throw new Error('x'.repeat(${ERROR_MB} << 20)); }, 0)`);
    await until(async () => (await driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; window.__MOLVEK__.invoke("crash_list", {}).then((l) => done(l.length), () => done(-1));')) > before,
    'the error was not recorded', 60000);
  });

  await measure('upload', `a call of ${UPLOAD_MB} MiB in uploads`, async () => {
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const mb = arguments[0];
      const piece = new Uint8Array(4 << 20).fill(0x61);
      async function* parts() {
        yield new TextEncoder().encode('{"pad":"');
        for (let i = 0; i < Math.floor(mb / 4); i++) yield piece;
        yield new TextEncoder().encode('"}');
      }
      window.__MOLVEK__.invoke('tray_available', {}, { parts: parts() }).then((v) => done('ok ' + JSON.stringify(v)), (e) => done('error ' + String(e)));`,
    UPLOAD_MB);
    if (!String(answer).startsWith('ok')) throw new Error(`the upload call failed: ${answer}`);
  });

  // One edit saved in a workspace of folder-backed collections: FOLDERS folders of COUNT requests,
  // each request with an example of EXAMPLE_BYTES.
  const saveCase = async (name, folders, count) => {
    if (!wants(name)) return;
    const env = envIn(name);
    const body = 'x'.repeat(EXAMPLE_BYTES);
    const list = [];
    for (let f = 0; f < folders; f++) {
      const id = `col-${f}`;
      const dir = path.join(env.HOME, `folder-${f}`);
      fs.mkdirSync(dir, { recursive: true });
      const files = [];
      for (let i = 0; i < count; i++) {
        const rid = `r${String(f * count + i).padStart(5, '0')}`;
        files.push(`"${rid}.toml"`);
        fs.writeFileSync(path.join(dir, `${rid}.toml`),
          `${requestFile(rid, `Request ${rid}`, `http://${base}/${rid}`)}\n[[examples]]\nid = "ok"\nname = "OK"\nstatus = 200\nbody = "${body}"\ndelayMs = 0\n`);
      }
      fs.writeFileSync(path.join(dir, 'collection.toml'), `id = "${id}"\nname = "Folder ${f}"\norder = [${files.join(', ')}]\n`);
      fs.writeFileSync(path.join(dir, '.gitignore'), '.env\n');
      list.push({ id, name: `Folder ${f}`, path: `~/folder-${f}` });
    }
    const dataDir = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
    const storedFiles = () => keptFiles(dataDir).filter((f) => fs.statSync(f).isFile());
    const written = () => Math.max(0, ...storedFiles().map((f) => fs.statSync(f).mtimeMs));
    const storedBytes = () => storedFiles().reduce((n, f) => n + fs.statSync(f).size, 0);
    const before = written();
    progress(`${name}: starting on ${folders * count} requests`);
    await open(name, folderWorkspace(list));
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree', 180000);
    // The save after the load reaches the disk first: the measured save is the edit's alone.
    await until(() => written() > before && storedBytes() > folders * count * EXAMPLE_BYTES, 'the loaded workspace was not stored', 180000);
    await settle(1000);
    const file = path.join(env.HOME, 'folder-0', 'r00007.toml');
    await measure(name, `one edit saved, ${folders} folder${folders === 1 ? '' : 's'} of ${count.toLocaleString('en')}`, async () => {
      const mark = written();
      await appendToUrl('Request r00007', '/mine');
      await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      // Landed: the request's file holds the edit and the data folder's copy was written after it.
      await until(() => fs.readFileSync(file, 'utf8').includes('/r00007/mine"'), 'the edit did not reach its file', 60000);
      await until(() => written() > mark, 'the data folder\'s copy was not written', 60000);
    });
  };
  await saveCase('save', 1, SAVE_REQUESTS);
  await saveCase('save10', 10, SAVE_REQUESTS / 10);
} finally {
  await session?.stop();
  wss.close();
  server.closeAllConnections();
  server.close();
  fs.rmSync(home, { recursive: true, force: true });
}
