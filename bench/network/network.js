// The network views in the real program, against servers this script starts on 127.0.0.1:
// - the Timeline of a send that took 10 hops (9 redirects, each on its own TLS connection with a
//   4-certificate chain): from the click on the time chip to the painted details (goal 50 ms);
// - the console holding 300 entries: from Ctrl+Alt+C to the painted list (goal 200 ms);
// - the cookie panel with 2,000 stored cookies: from a key press in a value to its save answered
//   handed to the core and the next frame painted (goal 50 ms), and the core's time per save.
//   node network.js <molvek binary>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../../tests/e2e/webdriver.js';

const { By, Key } = await import(new URL('../../tests/e2e/node_modules/selenium-webdriver/index.js', import.meta.url).href);

const binary = process.argv[2];
if (!binary) {
  console.error('usage: network.js <molvek binary>');
  process.exit(2);
}
const DETAILS_GOAL_MS = 50;
const CONSOLE_GOAL_MS = 200;
const KEY_GOAL_MS = 50;
// MOLVEK_BENCH_QUICK (make test): few entries and runs, only to show the bench still runs.
const QUICK = !!process.env.MOLVEK_BENCH_QUICK && process.env.MOLVEK_BENCH_QUICK !== '0';
const HOPS = 10;
const CONSOLE_ENTRIES = QUICK ? 10 : 300;
const COOKIES = QUICK ? 100 : 2000;
const RUNS = QUICK ? 2 : 7;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-bench-network-'));

/** Root, two intermediates and a leaf for 127.0.0.1: the chain the server sends is 4 long. */
function chain() {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: home, stdio: 'pipe' });
  const ext = (name, text) => fs.writeFileSync(path.join(home, name), text);
  ext('ca.ext', 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n');
  ext('leaf.ext', 'subjectAltName=IP:127.0.0.1\n');
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'root.key', '-out', 'root.pem', '-days', '30', '-subj', '/CN=Bench Root');
  let issuer = 'root';
  for (const [name, cn, extfile] of [['int1', 'Bench Intermediate 1', 'ca.ext'], ['int2', 'Bench Intermediate 2', 'ca.ext'], ['leaf', '127.0.0.1', 'leaf.ext']]) {
    ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${cn}`);
    ssl('x509', '-req', '-in', `${name}.csr`, '-CA', `${issuer}.pem`, '-CAkey', `${issuer}.key`, '-CAcreateserial', '-out', `${name}.pem`, '-days', '20', '-extfile', extfile);
    issuer = name;
  }
  const read = (f) => fs.readFileSync(path.join(home, f));
  return { ca: path.join(home, 'root.pem'), key: read('leaf.key'), cert: Buffer.concat(['leaf.pem', 'int2.pem', 'int1.pem', 'root.pem'].map(read)) };
}

const pki = chain();
const tls = https.createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
  const hop = Number(/^\/hop\/(\d+)/.exec(req.url)?.[1] ?? 0);
  // A new connection per hop, so every hop shows its own handshake and chain.
  if (hop < HOPS - 1) {
    res.writeHead(302, { location: `/hop/${hop + 1}`, connection: 'close' });
    return res.end();
  }
  res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
  res.end('{"hops":10}');
});
const plain = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end('ok');
});
await Promise.all([tls, plain].map((s) => new Promise((resolve) => s.listen(0, '127.0.0.1', resolve))));
const tlsBase = `https://127.0.0.1:${tls.address().port}`;
const plainBase = `http://127.0.0.1:${plain.address().port}`;

const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
fs.mkdirSync(data, { recursive: true });
fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
  version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null,
  options: { proxy: { mode: 'none' }, timeoutMs: 60000, maxRedirects: 20, tls: { useSystemCa: false, ca: [{ id: 'benchca01', name: '', path: pki.ca, enabled: true }] } },
}));

const INSTALL = `
  window.__painted = (test) => new Promise((resolve) => {
    const check = () => {
      if (!test()) return requestAnimationFrame(check);
      requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); resolve(performance.now()); }; ch.port2.postMessage(0); });
    };
    check();
  });
  // The page time of the latest trusted input event of a kind, taken before any handler runs.
  window.__inputAt = {};
  for (const kind of ['click', 'keydown']) window.addEventListener(kind, (e) => { if (e.isTrusted) window.__inputAt[kind] = performance.now(); }, true);`;

const progress = (what) => process.stderr.write(`network bench: ${what}\n`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const verdict = (value, goal) => `${value <= goal ? 'ok' : 'OVER GOAL'}`;

const session = await startSession(binary, [], env);
try {
  const { driver } = session;
  await driver.wait(async () => (await driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 20000, 'no URL field');
  await driver.executeScript(INSTALL);
  const wait = (script) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${script}).then(done, (e) => done(String(e)));`);
  const url = await driver.findElement(By.css('input[aria-label="URL"]'));
  const statusText = () => driver.executeScript('return document.querySelector(".meta-bar .chip.status")?.innerText ?? null');
  /** Sends what the URL field holds (after typing `target` when given) and waits for the new answer. */
  const send = async (target) => {
    if (target !== undefined) {
      await url.click();
      await url.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await url.sendKeys(target);
    }
    await driver.executeScript(`
      document.querySelector('.meta-bar')?.setAttribute('data-bench-old', '1');
      // A new answer: a status chip drawn anew, or the send seen under way (the Send button
      // turned Cancel, the answer shown before kept under the wait) and then over.
      let sawSending = false;
      const fresh = () => {
        const m = document.querySelector('.meta-bar .chip.status');
        const sending = !!document.querySelector('.url-bar .btn-primary.cancel, .response-viewer.sending');
        sawSending = sawSending || sending;
        return (m && !m.closest('[data-bench-old]')) || (m && sawSending && !sending) || document.querySelector('.error-box');
      };
      window.__answered = new Promise((resolve) => {
        if (fresh()) return resolve();
        const mo = new MutationObserver(() => { if (fresh()) { mo.disconnect(); resolve(); } });
        mo.observe(document.body, { subtree: true, childList: true, attributes: true });
      });`);
    await url.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await wait('window.__answered');
    const failed = await driver.executeScript('return document.querySelector(".error-box")?.innerText ?? null');
    if (failed) throw new Error(`the send of ${target ?? 'the URL'} failed: ${failed}`);
  };

  // The floor of every figure below: from now to the next painted frame with nothing to do.
  const idle = [];
  for (let run = 0; run < RUNS; run++) idle.push(await wait('(() => { const t = performance.now(); return window.__painted(() => true).then((p) => p - t); })()'));
  console.log(`An idle frame (the floor of each figure): median ${median(idle).toFixed(1)} ms, worst ${Math.max(...idle).toFixed(1)} ms`);

  // Timeline of 10 hops: click on the time chip to the painted hops, once per fresh send.
  const details = [];
  let chainShown = false;
  for (let run = 0; run < RUNS; run++) {
    progress(`10-hop send ${run}`);
    await send(`${tlsBase}/hop/0?run=${run}`);
    if ((await statusText()) !== '200 OK') throw new Error(`the 10-hop send answered ${await statusText()}`);
    await driver.findElement(By.css('.meta-bar .chip.time')).click();
    const painted = await wait(`window.__painted(() => document.querySelectorAll('.network-details .net-hop').length === ${HOPS})`);
    details.push(painted - (await driver.executeScript('return window.__inputAt.click')));
    chainShown = await driver.executeScript('return document.querySelector(".network-details")?.innerText.includes("Bench Intermediate 2") ?? false');
    if (run === 0 && !chainShown) progress(await driver.executeScript('return document.querySelector(".network-details")?.innerText'));
    // Back to the body, so the next send opens on it again.
    await driver.executeScript(`document.querySelector('.view-tabs [data-view="pretty"], .view-tabs [data-view="raw"]')?.click()`);
  }
  console.log(`Timeline of a ${HOPS}-hop send with 4-certificate chains (chain shown: ${chainShown}): click to painted details, ` +
    `median ${median(details).toFixed(1)} ms, worst ${Math.max(...details).toFixed(1)} ms over ${RUNS} sends (goal <= ${DETAILS_GOAL_MS} ms) ${verdict(median(details), DETAILS_GOAL_MS)}`);

  // Console with 300 entries: fill it, then time Ctrl+Alt+C to the painted list.
  progress('filling the console');
  await send(`${plainBase}/entry`);
  for (let i = details.length + 1; i < CONSOLE_ENTRIES; i++) await send();
  progress('console filled');
  const opens = [];
  for (let run = 0; run < RUNS; run++) {
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, Key.ALT, 'c'));
    const painted = await wait(`window.__painted(() => document.querySelectorAll('.console .console-row').length >= ${CONSOLE_ENTRIES})`);
    opens.push(painted - (await driver.executeScript('return window.__inputAt.keydown')));
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, Key.ALT, 'c'));
    await driver.wait(async () => (await driver.findElements(By.css('.console'))).length === 0, 5000, 'the console stays open');
  }
  console.log(`Console with ${CONSOLE_ENTRIES} entries: Ctrl+Alt+C to painted list, median ${median(opens).toFixed(1)} ms, ` +
    `worst ${Math.max(...opens).toFixed(1)} ms over ${RUNS} opens (goal <= ${CONSOLE_GOAL_MS} ms) ${verdict(median(opens), CONSOLE_GOAL_MS)}`);

  // 2,000 cookies in 20 sites of 100 (the jar keeps at most 180 a site), stored through the core, then the panel.
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const cookies = [];
    for (let d = 0; d < 20; d++)
      for (let i = 0; i < ${COOKIES / 20}; i++)
        cookies.push({ name: 'c' + i, value: 'value-' + d + '-' + i, domain: 'site' + d + '.test', path: '/', expires: null,
          secure: false, httpOnly: false, hostOnly: true, sameSite: null });
    window.__MOLVEK__.invoke('cookies_save', { cookies }).then(() => done(), (e) => done(String(e)));`);
  await driver.findElement(By.xpath('//button[normalize-space()="Cookies"]')).click();
  await driver.wait(async () => (await driver.findElements(By.css('.cookies-dialog input[aria-label="Value"]'))).length > 0, 20000, 'the cookie panel shows no cookies');
  const value = await driver.findElement(By.css('.cookies-dialog input[aria-label="Value"]'));
  await value.click();
  // The page's side of a key press: the edit, the whole list serialised and handed to the core,
  // up to the next painted frame. The bridge is frozen, so the core's side is timed apart below.
  const keys = [];
  for (let i = 0; i < (QUICK ? 3 : 20); i++) {
    await value.sendKeys(String.fromCharCode(97 + (i % 26)));
    const painted = await wait('window.__painted(() => true)');
    keys.push(painted - (await driver.executeScript('return window.__inputAt.keydown')));
  }
  const saves = [];
  for (let i = 0; i < (QUICK ? 2 : 10); i++) {
    saves.push(await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__MOLVEK__.invoke('cookies_list', {}).then((cookies) => {
        const t0 = performance.now();
        return window.__MOLVEK__.invoke('cookies_save', { cookies }).then(() => done(performance.now() - t0));
      }).catch((e) => done(String(e)));`));
  }
  if (saves.some((t) => typeof t !== 'number')) throw new Error(`cookies_save failed: ${saves.find((t) => typeof t !== 'number')}`);
  const stored = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__MOLVEK__.invoke('cookies_list', {}).then((c) => done(c.length), (e) => done(String(e)));`);
  console.log(`Cookie panel with ${stored} stored cookies: key press in a value, its save handed over, to the next painted frame, median ${median(keys).toFixed(1)} ms, ` +
    `worst ${Math.max(...keys).toFixed(1)} ms over ${keys.length} keys (goal <= ${KEY_GOAL_MS} ms) ${verdict(median(keys), KEY_GOAL_MS)}; ` +
    `cookies_save of the whole list (the core's time per save, bridge included) median ${median(saves).toFixed(1)} ms`);
} finally {
  await session.stop();
  tls.close();
  plain.close();
  fs.rmSync(home, { recursive: true, force: true });
}
