// The send road in the real window against a server this test starts on 127.0.0.1: send and
// cancel a slow body, the protected-environment question, comparing with another environment,
// pin and resend to Diff, the history after a restart, a finished event stream with its newest
// event in view, a 5 MB answer whole through the web extension and, with it turned off, through
// the parts, and a redirect to another origin that would take a saved secret there, stopped with
// the reason on screen. Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { eventually, pageTools, startOnWorkspace, startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

describe('send flow', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let server;
  let base;
  // Another origin (another port) a redirect points to, and what reached it.
  let elsewhere;
  let elsewhereOrigin;
  const elsewhereGot = [];
  const savedSecret = 'Zq8-Kp2.Vw9_Lr4Tx6N';
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-send-'));
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
  const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
  // What the server saw, and how many slow answers' connections have closed.
  const seen = [];
  let slowClosed = 0;
  let counter = 0;
  // Some 5 MB of JSON text with characters of one to four bytes, quotes and backslashes.
  const big = JSON.stringify({ rows: Array.from({ length: 120000 }, (_, i) => ({ i, t: 'a € 😀 ü "q" \\ end' })) });

  before(async () => {
    server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      seen.push(url.pathname);
      if (url.pathname === '/slow') {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.write('first ');
        req.socket.on('close', () => { slowClosed += 1; });
        return;
      }
      if (url.pathname === '/sse') {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        for (let i = 0; i < 3000; i++) res.write(`id: ${i}\ndata: {"n":${i}}\n\n`);
        res.end();
        return;
      }
      if (url.pathname === '/move') {
        res.writeHead(307, { location: `${elsewhereOrigin}/in` });
        res.end();
        return;
      }
      if (url.pathname === '/big') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(big);
        return;
      }
      counter += 1;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ env: url.searchParams.get('env'), n: counter, html: '<b>not bold</b>' }));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    elsewhere = http.createServer((req, res) => {
      elsewhereGot.push({ url: req.url, headers: req.headers });
      res.end('{}');
    });
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    elsewhereOrigin = `http://127.0.0.1:${elsewhere.address().port}`;
    session = await startOnWorkspace(binary, env, {
      version: 1,
      collections: [],
      history: [],
      environments: [
        { id: 'env-prod', name: 'prod', color: 'red', protected: true, variables: [{ key: 'name', value: 'prod', enabled: true },
          { key: 'secret:pw', value: savedSecret, enabled: true }] },
        { id: 'env-stage', name: 'stage', variables: [{ key: 'name', value: 'stage', enabled: true }] },
      ],
      activeEnvironmentId: 'env-prod',
      options: { proxy: { mode: 'none' } },
    });
    driver = session.driver;
  });

  after(async () => {
    if (session) await session.stop();
    server?.closeAllConnections();
    server?.close();
    elsewhere?.closeAllConnections();
    elsewhere?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const { $, text, until, typeUrl } = pageTools(() => driver);
  const dialogOpen = async () => (await driver.findElements(By.css('.protected-confirm [aria-modal="true"]'))).length > 0;
  // A key answers the question once it holds the focus, as a person sees it.
  const questionFocused = () => driver.executeScript('return !!document.activeElement?.closest(".protected-confirm")');
  const sendButton = () => driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send" or normalize-space()="Cancel"]'));
  const status = () => text('.meta-bar .chip.status');
  const activeView = () => text('.view-tabs [aria-selected="true"]');

  it('sends, then cancels a slow body with "Request cancelled."', async () => {
    await typeUrl(`${base}/slow`);
    await (await sendButton()).click();
    // The environment is protected: answer the question first.
    await until(dialogOpen, 'the protected question did not open');
    await (await $('.protected-confirm .btn-primary')).click();
    await until(async () => (await text('.response-waiting'))?.includes('Sending request…'), 'no waiting state');
    // The waiting state shows as the send starts; on a loaded machine the request can still be
    // on its way, and a cancel before it arrives leaves no connection for the server to see close.
    await until(() => seen.includes('/slow'), 'the slow request did not reach the server');
    assert.equal(await (await sendButton()).getText(), 'Cancel');
    await (await sendButton()).click();
    await until(async () => (await text('.error-box pre')) === 'Request cancelled.', 'no "Request cancelled."');
    await until(() => slowClosed === 1, 'the cancelled send left its connection open', 10000);
    assert.equal(await (await sendButton()).getText(), 'Send');
  });

  it('asks before the protected environment: Escape cancels, Enter sends, "Don’t ask again until restart" stops asking', async () => {
    await typeUrl(`${base}/json?env={{name}}`);
    const before = seen.length;
    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(dialogOpen, 'the protected question did not open');
    assert.equal(await text('.protected-body code'), `GET ${base}/json?env=prod`);
    await until(questionFocused, 'the question did not take the focus');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await until(async () => !(await dialogOpen()), 'Escape did not close the question');
    assert.equal(seen.length, before, 'nothing went out after Escape');

    await (await $('input[aria-label="URL"]')).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(dialogOpen, 'the question did not open again');
    await until(questionFocused, 'the question did not take the focus');
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await until(async () => (await status()) === '200 OK', 'Enter did not send');
    assert.equal(seen.length, before + 1);
    // The body is laid out after the status shows.
    await eventually(async () => assert.match(await text('.fold-view'), /"env": "prod"/), { what: 'the answer\'s body is not shown' });
    // Server text stays text.
    assert.equal((await driver.findElements(By.css('.response-body b'))).length, 0);

    await (await sendButton()).click();
    await until(dialogOpen, 'the question did not open a third time');
    await (await $('.protected-confirm input[type="checkbox"]')).click();
    await (await $('.protected-confirm .btn-primary')).click();
    await until(async () => seen.length === before + 2, 'the ticked send did not go out');
    await (await sendButton()).click();
    await until(async () => seen.length === before + 3, 'the next send asked again');
    assert.equal(await dialogOpen(), false);
  });

  it('compares with another environment in Diff, without a history entry', async () => {
    await until(async () => (await status()) === '200 OK', 'no response to compare');
    const select = await $('select.compare-select');
    await select.sendKeys('stage');
    await until(async () => (await activeView()) === 'Diff', 'the comparison did not open Diff');
    assert.equal(seen.at(-1), '/json');
    assert.match(await text('.diff-labels'), /^prod .* → stage /);
    // The lines are compared in the code worker after the Diff tab opens.
    await until(async () => /"env": "stage"/.test((await text('.diff-lines')) ?? ''), 'the Diff tab shows no compared lines');
    await (await $('[title="Stop comparing"]')).click();
    await until(async () => !(await text('.view-tabs'))?.includes('Diff'), 'Stop comparing kept the Diff tab');
  });

  it('pins, resends and shows the difference', async () => {
    // A fresh answer of the active environment first, so that only the counter differs.
    const before = seen.length;
    await (await sendButton()).click();
    await until(async () => seen.length === before + 1 && (await status()) === '200 OK', 'the send did not answer');
    await (await $('[title="Pin this response, then send again to compare"]')).click();
    await until(async () => (await text('.view-tabs'))?.includes('Diff'), 'pinning added no Diff tab');
    await (await sendButton()).click();
    await until(async () => (await activeView()) === 'Diff', 'the resend did not open Diff');
    await until(async () => (await text('.diff-added')) === '+1' && (await text('.diff-deleted')) === '−1', 'the counter line is not the one difference');
  });

  it('keeps the history across a restart', async () => {
    const file = path.join(data, 'workspace.json');
    // The autosave writes 400 ms after the last change.
    await until(() => JSON.parse(fs.readFileSync(file, 'utf8')).history.length === 5, 'the history was not saved', 30000);
    await session.stop();
    session = await startSession(binary, [], env);
    driver = session.driver;
    await until(async () => (await driver.findElements(By.css('.start-recent .recent'))).length === 5, 'no history after the restart', 20000);
    const titles = await driver.executeScript('return [...document.querySelectorAll(".start-recent .recent")].map((b) => b.title)');
    // The cancelled send left no entry; the comparison writes none.
    assert.deepEqual(titles, Array(5).fill(`${base}/json?env={{name}}`));
  });

  it('shows a finished stream of 3,000 events with its newest in view, drawing only the rows near it', async () => {
    await typeUrl(`${base}/sse`);
    await (await sendButton()).click();
    await until(dialogOpen, 'the protected question did not open');
    await (await $('.protected-confirm .btn-primary')).click();
    await until(async () => (await activeView())?.startsWith('Events (3000)'), 'the finished stream was not shown', 30000);
    // The list follows its newest row once its rows are measured.
    await until(async () => (await driver.executeScript(`
      const l = document.querySelector('.sse-list');
      const box = l.getBoundingClientRect();
      const shown = [...l.querySelectorAll('.sse-row')].filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > box.top && b.top < box.bottom; });
      return shown.at(-1)?.querySelector('.event-id')?.textContent;`)) === '#2999', 'the newest event is not in view');
    const drawn = await driver.executeScript('return document.querySelectorAll(".sse-list .sse-row").length');
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn of 1,500`);
  });

  // Sends for the 5 MB body in the page and reports its digest and how many part requests the
  // page made; the bridge looks fetch up on each call, so the count sees every part.
  const sendBig = () => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const parts = [];
     const fetchBefore = window.fetch;
     window.fetch = (url, init) => { if (String(url).includes('/__molvek/part/')) parts.push(url); return fetchBefore(url, init); };
     window.__MOLVEK__.invoke('send_request', { request: { method: 'GET', url: arguments[0] }, variables: {},
       options: { timeoutMs: 30000, proxy: { mode: 'none' } } })
       .then(async (r) => {
         const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(r.body));
         done({ status: r.status, size: r.sizeBytes, length: r.body.length, parts: parts.length,
           sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') });
       }, (e) => done({ error: String(e && e.message || e) }))
       .finally(() => { window.fetch = fetchBefore; });`, `${base}/big`);
  const bigWant = () => ({ status: 200, size: Buffer.byteLength(big), length: big.length,
    sha256: crypto.createHash('sha256').update(big).digest('hex') });

  it('carries a 5 MB answer whole through the web extension, without part requests', async () => {
    const got = await sendBig();
    assert.deepEqual(got, { ...bigWant(), parts: 0 });
  });

  it('carries it whole in parts when the web extension is off', async () => {
    await session.stop();
    session = await startSession(binary, [], { ...env, MOLVEK_BULK_ANSWERS: '0' });
    driver = session.driver;
    await until(async () => (await driver.findElements(By.css('input[aria-label="URL"]'))).length > 0, 'no URL field', 60000);
    const { parts, ...got } = await sendBig();
    assert.deepEqual(got, bigWant());
    assert.ok(parts >= 2, `the answer came in ${parts} parts`);
  });
  it('stops a redirect that would take a saved secret in a plain header to another origin, and says why', async () => {
    await typeUrl(`${base}/move`);
    await (await $('.request-tabs [data-tab="headers"]')).click();
    const key = await $('.request-pane .kv-row.trailing input[aria-label="Header"]');
    await key.click();
    await key.sendKeys('X-Note');
    const value = await $('.request-pane .kv-row:not(.trailing) input[aria-label="Value"]');
    await value.click();
    await value.sendKeys('{{secret:pw}}');
    await until(async () => (await value.getAttribute('value')) === '{{secret:pw}}', 'the header value was not typed');
    await (await sendButton()).click();
    await until(dialogOpen, 'the protected question did not open');
    await (await $('.protected-confirm .btn-primary')).click();
    const why = `Redirect to ${elsewhereOrigin} not followed: the request header X-Note holds a secret that a 307 would send to that other origin.`;
    await until(async () => (await text('.net-error pre'))?.startsWith(why), 'the refusal is not shown')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.response')}`));
    assert.ok(!(await text('.net-error pre')).includes(savedSecret), 'the message shows the secret');
    assert.deepEqual(elsewhereGot, [], 'the other origin received the request');
  });
});
