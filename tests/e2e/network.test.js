// The network views and the cookie panel in the real window, against an HTTPS server this test
// starts on 127.0.0.1 with a CA it makes itself (openssl): a redirect from localhost to
// 127.0.0.1 shows both hops, their TLS facts and the chain; the console lines draw mini
// waterfalls; the cookies the server set are listed, edited, deleted and cleared in
// "cookies.json". Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { eventually, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

/** A CA and a server certificate for localhost and 127.0.0.1 signed by it. */
function makePki(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '30', '-subj', '/CN=Molvek E2E CA');
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost');
  fs.writeFileSync(path.join(dir, 'san.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\n');
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '20', '-extfile', 'san.ext');
  const read = (f) => fs.readFileSync(path.join(dir, f));
  return { ca: path.join(dir, 'ca.pem'), key: read('server.key'), cert: Buffer.concat([read('server.pem'), read('ca.pem')]) };
}

describe('network views and cookies', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let server;
  let port;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-network-'));
  // The shell's recording opener: "Find logs" writes the link here instead of starting a program.
  const opened = path.join(home, 'opened.jsonl');
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, MOLVEK_OPEN_RECORD: opened };
  const traceparents = [];
  const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
  const jar = path.join(data, 'cookies.json');

  before(async () => {
    const pki = makePki(home);
    server = https.createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
      traceparents.push(req.headers.traceparent ?? '');
      if (req.url === '/start') {
        res.writeHead(302, { location: `https://127.0.0.1:${port}/end` });
        return res.end();
      }
      res.writeHead(200, { 'content-type': 'application/json', 'set-cookie': ['sid=abc; Path=/', 'theme=dark; Path=/; HttpOnly'] });
      res.end(JSON.stringify({ ok: true }));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
    session = await startOnWorkspace(binary, env, {
      version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null,
      options: { proxy: { mode: 'none' }, tls: { useSystemCa: false, ca: [{ id: 'e2eca001', name: '', path: pki.ca, enabled: true }] } },
    });
    driver = session.driver;
  });

  after(async () => {
    if (session) await session.stop();
    server?.closeAllConnections();
    server?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const { $, text, until } = pageTools(() => driver);
  const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
  const stored = () => JSON.parse(execFileSync('python3', ['-c', 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))', jar], { encoding: 'utf8' }));

  it('shows both hops of the redirect with their TLS facts and the chain', async () => {
    const field = await $('input[aria-label="URL"]');
    await field.click();
    await field.sendKeys(`https://localhost:${port}/start`, Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'the send did not answer 200');
    await (await $('.meta-bar .chip.time')).click();
    await until(async () => (await count('.network-details .net-hop')) === 2, 'the Timeline does not show two hops');
    // The focused chip shows its timing card under it, above the details.
    const card = await driver.executeScript(`const chip = document.querySelector('.meta-bar .chip.time').getBoundingClientRect();
      const c = document.querySelector('.time-chip-wrap > .timing-card');
      const r = c?.getBoundingClientRect();
      if (!r || r.height === 0) return null;
      return { below: Math.abs(r.top - chip.bottom) < 2, onTop: !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.timing-card') };`);
    assert.deepEqual(card, { below: true, onTop: true });
    const details = await text('.network-details');
    assert.match(details, /1 redirect/);
    assert.match(details, /TLSv1\.[23]/);
    assert.match(details, /Verified/);
    assert.match(details, /127\.0\.0\.1/);
    assert.match(details, /server[\s\S]*localhost[\s\S]*root[\s\S]*Molvek E2E CA/i);
    assert.match(details, /\d+ days left/);
    // The first hop: its origin, the Location it answered and its own server name.
    await (await driver.findElements(By.css('.network-details .net-hop')))[0].click();
    await eventually(async () => {
      const hop = await text('.network-details');
      assert.match(hop, /localhost/);
      assert.match(hop, new RegExp(`→ https://127\\.0\\.0\\.1:${port}/end`));
    }, { what: 'the first hop is not shown' });
  });

  it('opens the trace bar link with the trace id, the target and the send time', async () => {
    const traceId = traceparents.at(-1).split('-')[1];
    assert.match(traceId ?? '', /^[0-9a-f]{32}$/, `traceparent sent: ${traceparents.at(-1)}`);
    assert.match(await text('.trace-bar .trace-id'), new RegExp(traceId));
    await (await $('.trace-bar button[aria-expanded]')).click();
    const fields = ['Context', 'Namespace', 'Service'];
    const values = ['kind-e2e', 'shop', 'orders api'];
    for (const [i, label] of fields.entries()) {
      const input = await driver.findElement(By.xpath(`//div[contains(@class,"trace-target")]//label[contains(normalize-space(), "${label}")]/input`));
      await input.sendKeys(values[i]);
    }
    const started = Date.now();
    await (await driver.findElement(By.xpath('//div[contains(@class,"trace-bar")]//button[contains(normalize-space(), "Find logs")]'))).click();
    await until(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim() !== '', 'the opener was not asked');
    const link = new URL(JSON.parse(fs.readFileSync(opened, 'utf8').trim().split('\n').at(-1)));
    assert.equal(link.protocol, 'brindlow:');
    assert.equal(link.searchParams.get('id'), traceId);
    assert.equal(link.searchParams.get('context'), 'kind-e2e');
    assert.equal(link.searchParams.get('namespace'), 'shop');
    assert.equal(link.searchParams.get('service'), 'orders api');
    const since = Number(link.searchParams.get('since'));
    assert.ok(since > started - 120_000 && since <= started, `since ${since} is not the send time`);
    // The target is remembered for the next trace.
    const stored = await driver.executeScript('return localStorage.getItem("molvek:brindlowTarget")');
    assert.deepEqual(JSON.parse(stored), { context: 'kind-e2e', namespace: 'shop', service: 'orders api' });
  });

  it('draws a mini waterfall in the console line', async () => {
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('c').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
    await until(async () => (await count('.console-row .mini-waterfall span')) > 0, 'no mini waterfall in the console');
    await until(async () => (await count('.console-details .net-hop')) === 2, 'the console shows no network details');
    // The URL column shows the URL, not "htt…": a loopback URL fits whole.
    const url = await driver.executeScript(`
      const el = document.querySelector('.console-row .console-url');
      return { text: el.innerText, fits: el.scrollWidth <= el.clientWidth + 1, width: el.clientWidth };`);
    assert.match(url.text, /^https?:\/\/127\.0\.0\.1:\d+\//);
    assert.ok(url.fits, `the console URL is cut at ${url.width} px`);
  });

  it('lists, edits, deletes and clears the cookies the server set', async () => {
    await (await $('.request-tab.cookies')).click();
    await until(async () => (await count('.cookies-table tbody tr')) === 2, 'the panel does not list the two cookies');
    assert.match(await text('.cookies-domain.active'), /127\.0\.0\.1\s*2/);
    // Nothing of the panel is cut: each action reads whole, the table fits or scrolls in its box.
    const cut = await driver.executeScript(`
      return [...document.querySelectorAll('.cookies-head .link-btn, .cookies-table th')]
        .filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.innerText);`);
    assert.deepEqual(cut, []);
    const value = (await driver.findElements(By.css('.cookies-table input[aria-label="Value"]')))[0];
    await value.sendKeys('X');
    await until(() => stored().some((c) => c.name === 'sid' && c.value === 'abcX'), 'the edit is not in cookies.json');
    await (await driver.findElements(By.css('.cookies-table [title="Delete cookie"]')))[1].click();
    await until(() => stored().length === 1, 'the deletion is not in cookies.json');
    await (await driver.findElement(By.xpath('//button[normalize-space()="Clear all"]'))).click();
    await until(() => stored().length === 0, 'Clear all did not empty cookies.json');
    await eventually(async () => assert.equal(await text('.cookies-table-wrap .muted'), 'No cookies for this domain.'),
      { what: 'the panel still lists cookies' });
  });
});
