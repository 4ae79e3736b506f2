// Network settings in the real window against peers this test starts on 127.0.0.1: tinyproxy as
// HTTP proxy and microsocks as SOCKS5 proxy, each set in Settings > Proxy and tried with "Test
// connection" before a send shows the proxy chip; then `openssl s_server -Verify`, which wants a
// client certificate: one added as PEM and one as PFX (both made here) are checked before they
// are added, a wrong passphrase stays in the form, and the test connection passes with them.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { reservedPort, pageTools, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

/** A CA, a server certificate for 127.0.0.1 and a client certificate, all made here. */
function makePki(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '30', '-subj', '/CN=Molvek Proxy E2E CA');
  const signed = (name, subject, ext) => {
    ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', subject);
    fs.writeFileSync(path.join(dir, `${name}.ext`), ext);
    ssl('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', `${name}.pem`, '-days', '20', '-extfile', `${name}.ext`);
  };
  signed('server', '/CN=127.0.0.1', 'subjectAltName=IP:127.0.0.1\n');
  signed('client', '/CN=molvek-e2e-client', 'extendedKeyUsage=clientAuth\n');
  ssl('pkcs12', '-export', '-in', 'client.pem', '-inkey', 'client.key', '-out', 'client.pfx', '-passout', 'pass:right-pass');
  const at = (f) => path.join(dir, f);
  return { ca: at('ca.pem'), serverCert: at('server.pem'), serverKey: at('server.key'), clientCert: at('client.pem'), clientKey: at('client.key'), pfx: at('client.pfx') };
}

/** Resolves once something accepts connections on the port. */
async function listening(port, child, what) {
  for (let i = 0; i < 200; ++i) {
    if (child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}`);
    const up = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not listen on ${port}`);
}

async function startPeer(what, argv, port) {
  const child = spawn(argv[0], argv.slice(1), { stdio: 'ignore' });
  await listening(port, child, what);
  return child;
}

describe('proxy and client certificate settings', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let origin;
  let originPort;
  const peers = [];
  const seen = [];
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-proxy-'));
  const dialogs = path.join(home, 'dialogs.jsonl');
  const env = {
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home,
    MOLVEK_DIALOG_SCRIPT: dialogs,
  };
  let pki;
  let tinyPort;
  let socksPort;
  let tlsPort;

  before(async () => {
    pki = makePki(home);
    origin = http.createServer((req, res) => {
      seen.push({ url: req.url, via: req.headers.via ?? null });
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('origin says hi');
    });
    await new Promise((resolve) => origin.listen(0, '127.0.0.1', resolve));
    originPort = origin.address().port;

    tinyPort = await reservedPort();
    const conf = path.join(home, 'tinyproxy.conf');
    fs.writeFileSync(conf, `Port ${tinyPort}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nMaxClients 10\nLogFile "${path.join(home, 'tinyproxy.log')}"\n`);
    peers.push(await startPeer('tinyproxy', ['tinyproxy', '-d', '-c', conf], tinyPort));
    socksPort = await reservedPort();
    peers.push(await startPeer('microsocks', ['microsocks', '-i', '127.0.0.1', '-p', String(socksPort)], socksPort));
    tlsPort = await reservedPort();
    peers.push(await startPeer('openssl s_server', [
      'openssl', 's_server', '-accept', `127.0.0.1:${tlsPort}`, '-cert', pki.serverCert, '-key', pki.serverKey,
      '-CAfile', pki.ca, '-Verify', '1', '-www', '-quiet',
    ], tlsPort));

    session = await startOnWorkspace(binary, env, {
      version: 1, collections: [], history: [], environments: [], activeEnvironmentId: null,
      options: { proxy: { mode: 'none' }, tls: { useSystemCa: false, ca: [{ id: 'e2eca002', name: '', path: pki.ca, enabled: true }] } },
    });
    driver = session.driver;
  });

  after(async () => {
    if (session) await session.stop();
    for (const p of peers) p.kill('SIGKILL');
    origin?.closeAllConnections();
    origin?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  /** Clicks the button of that label, inside the settings dialog while it is open. */
  const click = async (label, { starts = false } = {}) => {
    const open = (await driver.findElements(By.css('.settings-dialog'))).length > 0;
    const scope = open ? '//*[contains(@class,"settings-dialog")]' : '';
    const test = starts ? `starts-with(normalize-space(), ${JSON.stringify(label)})` : `normalize-space()=${JSON.stringify(label)}`;
    const found = await driver.findElements(By.xpath(`${scope}//button[${test}]`));
    if (found.length === 0) throw new Error(`no button "${label}" on the page:\n${await driver.executeScript('return document.body.innerText')}`);
    await found[0].click();
  };
  const replace = async (css, value) => {
    const field = await $(css);
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', field);
    await field.click();
    // Separate calls: the driver keeps a modifier held until the end of one call.
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys(value);
  };
  const script = (...answers) => fs.writeFileSync(dialogs, answers.map((a) => JSON.stringify(a)).join('\n') + '\n');

  const openSettings = async (section) => {
    if ((await driver.findElements(By.css('.settings-dialog'))).length === 0) await (await $('button[aria-label="Settings"]')).click();
    await (await driver.findElement(By.xpath(`//button[contains(@class,"settings-nav-item") and normalize-space()=${JSON.stringify(section)}]`))).click();
  };
  const closeSettings = async () => {
    await (await $('.settings-dialog button[aria-label="Close"]')).click();
    await until(async () => (await driver.findElements(By.css('.settings-dialog'))).length === 0, 'the settings stay open');
  };
  /** Runs the connection test on `url` and answers its steps once this run has shown them. */
  const testConnection = async (url) => {
    await replace('input[aria-label="Test URL"]', url);
    // The card keeps the last result until the new one arrives: watch the Test button go busy
    // (disabled) and come back, so an earlier card is never read as this run's.
    await driver.executeScript(`
      const card = document.querySelector('.connection-test');
      window.__testRuns = 0;
      new MutationObserver(() => { if (card.querySelector('button').disabled) window.__testRuns = 1; })
        .observe(card, { subtree: true, attributes: true, childList: true });`);
    await click('Test');
    await until(async () => driver.executeScript(
      "return window.__testRuns === 1 && !document.querySelector('.connection-test button').disabled && !!document.querySelector('.connection-steps')"),
    'the connection test did not finish', 20000);
    return text('.connection-steps');
  };

  it('tests and sends through tinyproxy as HTTP proxy, and shows the proxy chip', async () => {
    await openSettings('Proxy');
    await click('Custom');
    await click('HTTP');
    await replace('input[aria-label="Proxy host"]', '127.0.0.1');
    await replace('input[aria-label="Proxy port"]', String(tinyPort));
    // The peers are on loopback, which the bypass list skips until the user removes it.
    for (const host of ['localhost', '127.0.0.1']) await (await $(`.settings-dialog button[title="Use the proxy for ${host}"]`)).click();
    const steps = await testConnection(`http://127.0.0.1:${originPort}/connection-test`);
    assert.match(steps, new RegExp(`127\\.0\\.0\\.1:${tinyPort}`));
    assert.match(steps, /200/);
    assert.ok(seen.some((s) => s.url === '/connection-test' && /tinyproxy/i.test(s.via ?? '')), JSON.stringify(seen));
    await closeSettings();

    await typeUrl(`http://127.0.0.1:${originPort}/via-http-proxy`);
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await text('.meta-bar .chip.status')) === '200 OK', 'the send through the proxy did not answer 200');
    assert.match(await text('.meta-bar'), new RegExp(`127\\.0\\.0\\.1:${tinyPort}`));
    assert.ok(seen.some((s) => s.url === '/via-http-proxy' && s.via !== null));
    // The top bar says the proxy is set.
    assert.match(await driver.executeScript('return document.body.innerText'), new RegExp(`127\\.0\\.0\\.1`));
  });

  it('tests through microsocks as SOCKS5 proxy', async () => {
    await openSettings('Proxy');
    await click('SOCKS5');
    await replace('input[aria-label="Proxy port"]', String(socksPort));
    const steps = await testConnection(`http://127.0.0.1:${originPort}/via-socks`);
    assert.match(steps, new RegExp(`socks5://127\\.0\\.0\\.1:${socksPort}`));
    assert.match(steps, /200/);
    const hit = seen.find((s) => s.url === '/via-socks');
    assert.ok(hit, 'the origin did not see the SOCKS request');
    assert.equal(hit.via, null, 'a SOCKS proxy adds no Via header');
    await click('None');
    await closeSettings();
  });

  it('adds a client certificate as PEM and as PFX, checked first, and passes the test with it', async () => {
    await openSettings('Certificates');
    const target = `https://127.0.0.1:${tlsPort}/`;
    const without = await testConnection(target);
    assert.doesNotMatch(without, /Server\s*200/, 'the server must want a client certificate');

    // PFX with a wrong passphrase: the core's text stays in the form, nothing is added.
    await click('Sign in with a certificate', { starts: true });
    await replace('.cert-add-form input[aria-label="Host"]', '127.0.0.1');
    await click('PFX / P12');
    script(pki.pfx);
    await click('Choose .pfx or .p12…');
    await until(async () => (await driver.findElements(By.xpath('//button[normalize-space()="client.pfx"]'))).length > 0, 'the chosen PFX is not shown');
    await replace('.cert-add-form input[aria-label="Passphrase"]', 'wrong-pass');
    await click('Add certificate');
    await until(async () => ((await text('.cert-add-form .cert-error')) ?? '') !== '', 'a wrong passphrase shows no error');
    assert.ok((await driver.findElements(By.css('.cert-add-form'))).length === 1, 'the form must stay open');
    await replace('.cert-add-form input[aria-label="Passphrase"]', 'right-pass');
    await click('Add certificate');
    await until(async () => (await driver.findElements(By.css('.cert-add-form'))).length === 0, 'the PFX was not added');
    const withPfx = await testConnection(target);
    assert.match(withPfx, /Molvek with .*molvek-e2e-client/);
    assert.match(withPfx, /Server\s*200/);

    // The same certificate as PEM files, after the PFX row is removed.
    const rows = await driver.findElements(By.css('.settings-dialog button[title="Remove"]'));
    await rows[rows.length - 1].click();
    await click('Sign in with a certificate', { starts: true });
    await replace('.cert-add-form input[aria-label="Host"]', '127.0.0.1');
    script(pki.clientCert, pki.clientKey);
    await click('Certificate…');
    await until(async () => (await driver.findElements(By.xpath('//button[normalize-space()="client.pem"]'))).length > 0, 'the chosen certificate is not shown');
    await click('Private key…');
    await until(async () => (await driver.findElements(By.xpath('//button[normalize-space()="client.key"]'))).length > 0, 'the chosen key is not shown');
    await click('Add certificate');
    await until(async () => (await driver.findElements(By.css('.cert-add-form'))).length === 0, 'the PEM pair was not added');
    const steps = await testConnection(target);
    assert.match(steps, /Server\s*200/);
    assert.match(steps, /Molvek with .*molvek-e2e-client/);
    await closeSettings();
  });
});
