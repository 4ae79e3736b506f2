// The response pane with large bodies in the real program, against a server this script starts
// on 127.0.0.1:
// - a 15 MB JSON answer: from the answer reaching the page to the first painted Pretty body,
//   beside JSON.parse plus JSON.stringify(v, null, 2) of the same body in the same page (goal
//   at most 3x), and the longest gap of a 10 ms timer while the body is shown, switched to Raw
//   and back, and scrolled to the end (goal at most 100 ms);
// - the Diff of two 2 MB JSON bodies that differ in 10 lines: from the second answer to the
//   painted difference;
// - memory: the PSS of the program's process tree at idle after start, and after five 50 MB
//   JSON answers, each shown in a tab of its own, once those tabs are closed and the first
//   tab's answer is replaced by a small one (goal: back within 1.3x of idle in 10 s); then one
//   5 MB answer sent again and again in the same tab: the PSS after the first send, after the
//   repeats and once they have settled (goal: no climb, at most 1.1x the first send's within 10 s).
//   node response.js <molvek binary>
// RESPONSE_BENCH=memory runs the memory half alone (RESPONSE_BENCH=time the rest alone, RESPONSE_BENCH=repeat
// the repeated 5 MB answer alone).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

const { By, Key } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const binary = process.argv[2];
if (!binary) {
  console.error('usage: response.js <molvek binary>');
  process.exit(2);
}
// MOLVEK_BENCH_QUICK (make test): small bodies and short waits, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
/** A pause of `ms`, a tenth of it in the quick mode. */
const pause = (driver, ms) => driver.sleep(QUICK ? ms / 10 : ms);
const RATIO_GOAL = 3;
const STALL_GOAL_MS = 100;
const MEMORY_GOAL = 1.3;
const SETTLE_MS = QUICK ? 1000 : 10000;
const only = process.env.RESPONSE_BENCH ?? '';
const loadAverage = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');

// The program's process tree (it, its web and network processes) under this script, and its
// PSS in MB from each process's smaps_rollup; WebKitWebDriver itself does not count.
function children() {
  const out = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!out.has(ppid)) out.set(ppid, []);
      out.get(ppid).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  return out;
}
function programTree(program) {
  const kids = children();
  const below = (pid) => [pid, ...(kids.get(pid) ?? []).flatMap(below)];
  const find = (pid) => {
    try {
      if (fs.realpathSync(`/proc/${pid}/exe`) === program) return pid;
    } catch { /* not ours to read, or gone */ }
    for (const k of kids.get(pid) ?? []) {
      const found = find(k);
      if (found) return found;
    }
    return 0;
  };
  const root = find(process.pid);
  return root ? below(root) : [];
}
function treePss(program) {
  const roles = { program: 0, web: 0, network: 0, other: 0 };
  const tree = programTree(program);
  for (const pid of tree) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8');
      const role = pid === tree[0] ? 'program' : comm.startsWith('WebKitWebProces') ? 'web' : comm.startsWith('WebKitNetworkPr') ? 'network' : 'other';
      if (m) roles[role] += Number(m[1]) / 1024;
    } catch { /* gone meanwhile */ }
  }
  const total = Object.values(roles).reduce((a, b) => a + b, 0);
  return { total, text: `program ${roles.program.toFixed(1)} + web ${roles.web.toFixed(1)} + network ${roles.network.toFixed(1)} + other ${roles.other.toFixed(1)} MB` };
}

/** Records until the text holds `bytes`, written without spaces as servers do. */
function records(bytes, change = () => {}) {
  const items = [];
  for (let i = 0, size = 0; size < bytes; i += 1) {
    const item = { id: i, name: `item ${i}`, tags: ['a', 'b', `t${i % 17}`], price: (i * 7.31) % 1000, active: i % 3 === 0, owner: { id: i % 101, email: `user${i % 101}@example.com` } };
    change(item, i);
    items.push(item);
    size += JSON.stringify(item).length + 1;
  }
  return JSON.stringify({ count: items.length, items });
}

const big = records(QUICK ? 200_000 : 15_000_000);
const huge = records(QUICK ? 200_000 : 50_000_000);
const TABS = QUICK ? 2 : 5;
const mid = records(QUICK ? 200_000 : 5_000_000);
const REPEATS = QUICK ? 2 : 6;
const CLIMB_GOAL = 1.1;
// Send k of the 5 MB answer: white space after it makes each size shown its own (20 KB a send).
const midAnswer = (k) => mid + ' '.repeat(k * 20480);
/** The size chip's text for `bytes`, as the page writes it. */
const sizeText = (bytes) => (bytes < 1024 ? `${bytes} B` : bytes < 1048576 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / 1048576).toFixed(2)} MB`);
const small = JSON.stringify({ ok: true });
const diffA = records(2_000_000);
// Ten scattered records get another name: ten lines of the canonical text differ.
const diffB = records(2_000_000, (item, i) => { if (i % 1000 === 500 && i < 10_500) item.name = `renamed ${i}`; });

const server = http.createServer((req, res) => {
  const body = req.url.startsWith('/big') ? big : req.url.startsWith('/huge') ? huge : req.url.startsWith('/small') ? small
    : req.url.startsWith('/mid/') ? midAnswer(Number(req.url.slice(5)))
    : req.url.startsWith('/diff-a') ? diffA : diffB;
  res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-response-'));
const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
  version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null, options: { proxy: { mode: 'none' }, timeoutMs: 60000 },
}));

// In the page: when the answer shows (the bridge is frozen, so the pane's first render of it is
// the moment: the meta bar appears while the body is still being formatted), a paint probe,
// and the 10 ms timer whose longest gap is the stall.
const INSTALL = `
  window.__watch = (test) => new Promise((resolve) => {
    if (test()) return resolve(performance.now());
    const mo = new MutationObserver(() => { if (test()) { mo.disconnect(); resolve(performance.now()); } });
    mo.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  window.__painted = (test) => new Promise((resolve) => {
    const check = () => {
      if (!test()) return requestAnimationFrame(check);
      requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); resolve(performance.now()); }; ch.port2.postMessage(0); });
    };
    check();
  });
  window.__stall = { max: 0, last: 0, timer: 0 };
  window.__stallStart = () => {
    const s = window.__stall; s.max = 0; s.last = performance.now();
    clearInterval(s.timer);
    s.timer = setInterval(() => { const now = performance.now(); s.max = Math.max(s.max, now - s.last); s.last = now; }, 10);
  };
  window.__stallStop = () => { clearInterval(window.__stall.timer); return window.__stall.max; };`;

const session = await startSession(binary, [], env);
try {
  const { driver } = session;
  await driver.wait(async () => (await driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 20000, 'no URL field');
  await driver.executeScript(INSTALL);
  // Idle: the started program once its first view stands, before any answer.
  await pause(driver, 3000);
  const program = fs.realpathSync(binary);
  const idle = treePss(program);
  let url = await driver.findElement(By.css('input[aria-label="URL"]'));
  // Sends and resolves with the page time at which `answered` first holds.
  const send = async (target, answered) => {
    url = await driver.findElement(By.css('input[aria-label="URL"]'));
    await url.click();
    await url.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await url.sendKeys(target);
    await driver.executeScript(`window.__answerAt = null; window.__watch(${answered}).then((t) => { window.__answerAt = t; });`);
    await url.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await driver.wait(async () => {
      const failed = await driver.executeScript('return document.querySelector(".error-box")?.innerText ?? null');
      if (failed) throw new Error(`the send failed: ${failed}`);
      return (await driver.executeScript('return window.__answerAt')) !== null;
    }, 120000, 'no answer');
    return driver.executeScript('return window.__answerAt');
  };
  const wait = (script) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${script}).then(done, (e) => done(String(e)));`);
  const rowsShown = `() => document.querySelector('.response-body .fold-row') !== null`;

  if (only !== 'memory' && only !== 'repeat') {
    // 15 MB: answer to the first painted Pretty body.
    const answerAt = await send(`${base}/big`, `() => document.querySelector('.response-viewer .meta-bar .chip.status') !== null`);
    const paintedAt = await wait(`window.__painted(${rowsShown})`);
    const firstPaint = paintedAt - answerAt;
    // The same body in the same page: parse and pretty-print once, as the baseline.
    const baseline = await driver.executeScript(`
      const t0 = performance.now();
      JSON.stringify(JSON.parse(arguments[0]), null, 2);
      return performance.now() - t0;`, big);

    // Stalls while shown, switched to Raw and back, and scrolled to the end: the longest gap of
    // each phase, and of them all.
    const phases = {};
    const phase = async (name, act) => {
      await driver.executeScript('window.__stallStart()');
      await act();
      phases[name] = await driver.executeScript('return window.__stallStop()');
    };
    const shownRows = `document.querySelector('.response-body .body-frame:not(.hidden) .fold-row')`;
    await phase('shown', () => pause(driver, 1500));
    await phase('raw', async () => {
      await driver.findElement(By.css('.view-tabs [data-view="raw"]')).click();
      await wait(`window.__painted(() => document.querySelector('.view-tabs [data-view="raw"][aria-selected="true"]') && ${shownRows})`);
      await pause(driver, 1000);
    });
    await phase('pretty again', async () => {
      await driver.findElement(By.css('.view-tabs [data-view="pretty"]')).click();
      await wait(`window.__painted(() => document.querySelector('.view-tabs [data-view="pretty"][aria-selected="true"]') && ${shownRows})`);
      await pause(driver, 1000);
    });
    let lastShown = null;
    await phase('scrolled to the end', async () => {
      await driver.executeScript(`const v = document.querySelector('.response-body .body-frame:not(.hidden) .fold-view'); v.scrollTop = v.scrollHeight;`);
      await pause(driver, 1000);
      lastShown = await driver.executeScript(`
        const rows = document.querySelectorAll('.response-body .body-frame:not(.hidden) .fold-row');
        return rows.length ? rows[rows.length - 1].querySelector('.fold-num').textContent : null;`);
    });
    const stall = Math.max(...Object.values(phases));
    const detail = Object.entries(phases).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');

    const ratio = firstPaint / baseline;
    console.log(`15 MB JSON: answer to first painted Pretty body ${firstPaint.toFixed(0)} ms; JSON.parse + JSON.stringify(v, null, 2) ` +
      `in the same page ${baseline.toFixed(0)} ms; ratio ${ratio.toFixed(2)} (goal <= ${RATIO_GOAL}) ${ratio <= RATIO_GOAL ? 'ok' : 'OVER GOAL'}`);
    console.log(`15 MB JSON: longest gap of a 10 ms timer while shown, Raw and back, scrolled to the end (last line ${lastShown}): ` +
      `${stall.toFixed(0)} ms [${detail}] (goal <= ${STALL_GOAL_MS} ms) ${stall <= STALL_GOAL_MS ? 'ok' : 'OVER GOAL'}; load average ${loadAverage()}`);

    // Diff of two 2 MB bodies differing in 10 lines: pin the first, send the second.
    // Known by its size: the 15 MB answer before it stays shown until it comes, and pinning that
    // one instead compared it with the second, whose ten changed lines then never showed.
    const sized = (body) => `document.querySelector('.response-viewer .chip.size')?.textContent === '${sizeText(Buffer.byteLength(body))}'`;
    await send(`${base}/diff-a`, `() => ${sized(diffA)} && !document.querySelector('.view-tabs [data-view="raw"][aria-selected="true"]')`);
    await wait(`window.__painted(${rowsShown})`);
    await driver.findElement(By.css('[title="Pin this response, then send again to compare"]')).click();
    const diffAnswer = await send(`${base}/diff-b`, `() => document.querySelector('.view-tabs [data-view="diff"][aria-selected="true"]') !== null`);
    const diffPainted = await wait(`window.__painted(() => document.querySelector('.diff-added')?.textContent === '+10' && document.querySelector('.diff-row.diff-add'))`);
    const counts = await driver.executeScript(`return [document.querySelector('.diff-added')?.textContent, document.querySelector('.diff-deleted')?.textContent]`);
    console.log(`Diff of two 2 MB JSON bodies differing in 10 lines (${counts.join(' ')}): answer to painted difference ${(diffPainted - diffAnswer).toFixed(0)} ms`);

    // Memory: five 50 MB answers, each in a new tab and shown in Pretty, then those tabs closed
    // (their edits not saved) and the first tab's answer replaced by a small one.
    await driver.findElement(By.css('[title="Stop comparing"]')).click();
  }
  if (only !== 'time' && only !== 'repeat') {
    const tabCount = () => driver.executeScript('return document.querySelectorAll(".tab-bar .tab").length');
    for (let k = 0; k < TABS; k += 1) {
      const before = await tabCount();
      await driver.findElement(By.css('button[title="New tab (Ctrl/⌘+T)"]')).click();
      await driver.wait(async () => (await tabCount()) === before + 1, 10000, 'no new tab');
      await send(`${base}/huge/${k}`, `() => document.querySelector('.response-viewer .meta-bar .chip.status') !== null`);
      await wait(`window.__painted(${rowsShown})`);
  }
  const loaded = treePss(program);
  while ((await tabCount()) > 1) {
    const before = await tabCount();
    const last = (await driver.findElements(By.css('.tab-bar .tab'))).at(-1);
    await driver.actions().move({ origin: last }).perform();
    await last.findElement(By.css('button[aria-label="Close tab"]')).click();
    const ask = await driver.findElements(By.xpath('//div[contains(@class,"close-confirm")]//button[text()="Don\'t save"]'));
    if (ask.length > 0) await ask[0].click();
    await driver.wait(async () => (await tabCount()) < before, 10000, 'the tab did not close');
  }
  await send(`${base}/small`, `() => document.querySelector('.response-viewer .chip.size')?.textContent.includes(' B')`);
  const closedAt = Date.now();
  let after = treePss(program);
  while (after.total > idle.total * MEMORY_GOAL && Date.now() - closedAt < SETTLE_MS) {
    await driver.sleep(500);
    after = treePss(program);
  }
  const settled = (Date.now() - closedAt) / 1000;
  const memoryRatio = after.total / idle.total;
  console.log(`memory of the real program: ${idle.total.toFixed(1)} MB PSS at idle (${idle.text}), ${loaded.total.toFixed(1)} MB with five 50 MB answers in tabs (${loaded.text}); ` +
    `${after.total.toFixed(1)} MB (${after.text}) after they were closed and replaced (${memoryRatio.toFixed(2)}x idle, settled in ${settled.toFixed(1)} s; goal <= ${MEMORY_GOAL}x ` +
    `within ${SETTLE_MS / 1000} s) ${memoryRatio <= MEMORY_GOAL ? 'ok' : 'OVER GOAL'}; load average ${loadAverage()}`);
  }
  if (only !== 'time') {
    // The same 5 MB answer sent again and again in one tab: what a replaced answer held must go.
    const runShown = (k) => `() => document.querySelector('.response-viewer .chip.size')?.textContent.trim() === '${sizeText(Buffer.byteLength(midAnswer(k)))}'`;
    await send(`${base}/mid/0`, runShown(0));
    await wait(`window.__painted(${rowsShown})`);
    await pause(driver, 2000);
    const first = treePss(program);
    for (let k = 1; k <= REPEATS; k += 1) {
      await send(`${base}/mid/${k}`, runShown(k));
      await wait(`window.__painted(${rowsShown})`);
    }
    const repeated = treePss(program);
    const repeatedAt = Date.now();
    let calm = repeated;
    while (calm.total > first.total * CLIMB_GOAL && Date.now() - repeatedAt < SETTLE_MS) {
      await driver.sleep(500);
      calm = treePss(program);
    }
    const climb = calm.total / first.total;
    console.log(`one 5 MB answer in one tab: ${first.total.toFixed(1)} MB PSS after the first send (${first.text}), ` +
      `${repeated.total.toFixed(1)} MB after ${REPEATS} more sends of it (${repeated.text}), ${calm.total.toFixed(1)} MB ` +
      `${((Date.now() - repeatedAt) / 1000).toFixed(1)} s later (${climb.toFixed(2)}x the first; goal <= ${CLIMB_GOAL}x within ` +
      `${SETTLE_MS / 1000} s) ${climb <= CLIMB_GOAL ? 'ok' : 'OVER GOAL'}; load average ${loadAverage()}`);
  }
} finally {
  await session.stop();
  server.close();
  fs.rmSync(home, { recursive: true, force: true });
}
