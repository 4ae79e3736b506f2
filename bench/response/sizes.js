// Small and middle-sized JSON answers in the real program's response pane, against a server
// this script starts on 127.0.0.1: for answers of 1 KB, 10 KB, 100 KB and 1 MB, the time from
// the send's key press to the answer's Pretty body painted, as the user waits for it (the local
// server answers within a millisecond), the median of several sends each (goal: at most 50 ms
// for 1 KB and 10 KB), and the elements the body drew.
//   node sizes.js <molvek binary>
// SIZES_QUICK=1 sends each size twice instead of seven times; MOLVEK_BENCH_QUICK (make test) sends the
// one-line and 1 KB answers once each, only to show the bench still runs. The figures print; none
// fails the run.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

const { By, Key } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const binary = process.argv[2];
if (!binary) {
  console.error('usage: sizes.js <molvek binary>');
  process.exit(2);
}
const SMALL_GOAL_MS = 50;
// The first: one line holding only the mark, the send's own cost beside which the others stand.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const ALL_SIZES = [['one-line', 0, false], ['1 KB', 1_000, true], ['10 KB', 10_000, true], ['100 KB', 100_000, false], ['1 MB', 1_000_000, false]];
const SIZES = QUICK ? ALL_SIZES.slice(0, 2) : ALL_SIZES;
const SENDS = QUICK ? 1 : process.env.SIZES_QUICK ? 2 : 7;
const loadAverage = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');

/** A body of about `bytes` of records, written without spaces as servers do; `run` names the send. */
function body(bytes, run) {
  if (bytes === 0) return JSON.stringify({ run });
  const items = [];
  for (let i = 0, size = 0; size < bytes; i += 1) {
    const item = { id: i, name: `item ${i}`, tags: ['a', `t${i % 17}`], price: (i * 7.31) % 1000, active: i % 3 === 0 };
    items.push(item);
    size += JSON.stringify(item).length + 1;
  }
  return JSON.stringify({ run, count: items.length, items });
}

const server = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://x');
  const text = body(Number(u.searchParams.get('bytes')), u.searchParams.get('run'));
  res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-sizes-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
  version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null, options: { proxy: { mode: 'none' }, timeoutMs: 60000 },
}));

// In the page: the moment of the send's key press (before any handler of the page), and the
// first frame painted after a test holds (the body's rows).
const INSTALL = `
  window.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey) window.__sentAt = performance.now(); }, true);
  window.__painted = (test) => new Promise((resolve) => {
    const check = () => {
      if (!test()) return requestAnimationFrame(check);
      requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); resolve(performance.now()); }; ch.port2.postMessage(0); });
    };
    check();
  });`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const session = await startSession(binary, [], env);
try {
  const { driver } = session;
  await driver.wait(async () => (await driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 20000, 'no URL field');
  await driver.executeScript(INSTALL);
  const wait = (script) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${script}).then(done, (e) => done(String(e)));`);
  let run = 0;
  // One send of `bytes`: the key press to its body painted, and the body's elements.
  const once = async (bytes) => {
    run += 1;
    const mark = `r${run}x`;
    const url = await driver.findElement(By.css('input[aria-label="URL"]'));
    await url.click();
    await url.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await url.sendKeys(`${base}/json?bytes=${bytes}&run=${mark}`);
    // The rows of this send's body: they hold its mark.
    const rows = `() => [...document.querySelectorAll('.response-body .body-frame:not(.hidden) .fold-row')].some((r) => r.textContent.includes('${mark}'))`;
    await driver.executeScript(`window.__sentAt = null; window.__paintAt = null; window.__painted(${rows}).then((t) => { window.__paintAt = t; });`);
    await url.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await driver.wait(async () => (await driver.executeScript('return window.__paintAt')) !== null, 60000, 'the body did not paint');
    const [sentAt, paintAt, elements] = await driver.executeScript(
      `return [window.__sentAt, window.__paintAt, document.querySelector('.response-body .body-frame:not(.hidden)')?.getElementsByTagName('*').length ?? 0]`);
    if (sentAt === null) throw new Error('the key press was not seen');
    return { ms: paintAt - sentAt, elements };
  };
  // Warm-up: the page's code for the pane and its colouring loads on first use.
  await once(1_000);
  let floor = 0;
  for (const [name, bytes, small] of SIZES) {
    const times = [];
    let elements = 0;
    for (let k = 0; k < SENDS; k += 1) {
      const r = await once(bytes);
      times.push(r.ms);
      elements = r.elements;
    }
    const ms = median(times);
    if (bytes === 0) floor = ms;
    const verdict = small ? (ms <= SMALL_GOAL_MS ? 'ok' : 'OVER GOAL') : 'time only';
    const beyond = bytes === 0 ? '' : `, ${(ms - floor).toFixed(0)} ms more than the one-line answer`;
    console.log(`${name} JSON: send to painted Pretty body ${ms.toFixed(0)} ms (median of ${SENDS})${beyond}, ${elements} elements in the body` +
      `${small ? ` (goal <= ${SMALL_GOAL_MS} ms) ${verdict}` : ''}; load average ${loadAverage()}`);
  }
} finally {
  await session.stop();
  server.close();
  fs.rmSync(home, { recursive: true, force: true });
}
