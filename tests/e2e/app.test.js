// The application binary in its real window: what the shell owes it (window, page, commands,
// single instance), driven by WebKitWebDriver. Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { eventually, startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;
const artifacts = process.env.MOLVEK_E2E_ARTIFACTS || path.resolve('tests/artifacts');

describe('application', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  // A private home for the program's data and configuration files.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-'));
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };

  const invoke = (cmd, args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MOLVEK__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v ?? null }), (e) => done({ err: e }));`,
    cmd, args);

  before(async () => {
    Object.assign(process.env, env);
    session = await startSession(binary, [], env);
    driver = session.driver;
    await driver.wait(async () => driver.executeScript('return document.readyState === "complete"'), 20000);
  });

  after(async () => {
    if (session) await session.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('opens "main" at 1280 x 820 with the page titled Molvek', async () => {
    assert.equal(await driver.getTitle(), 'Molvek');
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1280, 820]);
    assert.match(await driver.getCurrentUrl(), /^molvek:\/\/localhost\//);
    // The front end's module script runs under the served content security policy.
    await driver.wait(async () => driver.executeScript('return document.getElementById("root")?.children.length > 0'),
      30000, 'the front end did not mount into #root');
  });

  it('answers commands and unknown names', async () => {
    const tray = await invoke('tray_available', {});
    assert.equal(typeof tray.ok, 'boolean');
    assert.deepEqual(await invoke('no_such_command', {}), { err: 'Command no_such_command not found' });
  });

  describe('streamed send through the real channel', () => {
    let peer;
    let base;
    before(async () => {
      const script = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../peers/sse/server.js');
      peer = spawn('node', [script], { stdio: ['pipe', 'pipe', 'inherit'] });
      const line = await new Promise((resolve, reject) => {
        let text = '';
        peer.stdout.on('data', (d) => { text += d; if (text.includes('\n')) resolve(text.split('\n')[0]); });
        peer.on('exit', () => reject(new Error('the event-stream peer did not start')));
      });
      base = `http://127.0.0.1:${JSON.parse(line).http}`;
    });
    after(() => { if (peer) { peer.stdin.end(); peer.kill(); } });

    // Starts send_streaming in the page; messages and the answer are collected on window.__sse.
    const start = (id, url) => driver.executeScript(
      `const [id, url] = arguments;
       const sse = window.__sse = { msgs: [], answer: null, error: null, atAnswer: -1 };
       const onEvent = window.__MOLVEK__.channel((m) => sse.msgs.push(m));
       window.__MOLVEK__.invoke('send_streaming', { id, request: { method: 'GET', url }, variables: {},
         options: { timeoutMs: 10000, proxy: { mode: 'none' } }, onEvent })
         .then((v) => { sse.answer = v; sse.atAnswer = sse.msgs.length; }, (e) => { sse.error = e; });`, id, url);
    const state = () => driver.executeScript('return window.__sse');
    const until = (pred, what) => driver.wait(async () => pred(await state()), 30000, what);

    it('delivers the events in order while the stream is still open', async () => {
      await start('e2e-order', `${base}/hold?id=e2e`);
      // The peer holds its last event until the page has seen the earlier ones.
      await until((s) => s.msgs.length >= 3, 'the first events did not arrive');
      assert.equal((await state()).answer, null);
      await fetch(`${base}/release?id=e2e`);
      await until((s) => s.answer || s.error, 'send_streaming did not answer');
      const s = await state();
      assert.equal(s.error, null);
      assert.deepEqual(s.msgs.map((m) => m.kind), ['open', 'event', 'event', 'event']);
      assert.deepEqual(s.msgs.slice(1).map((m) => m.data), ['early-1', 'early-2', 'late']);
      assert.equal(s.atAnswer, 4, 'every message reaches the page before the answer');
      assert.deepEqual(s.answer.sse.events.map((e) => e.data), ['early-1', 'early-2', 'late']);
    });

    it('stream_stop mid-stream answers with what arrived', async () => {
      await start('e2e-stop', `${base}/stall`);
      await until((s) => s.msgs.length >= 2, 'the first event did not arrive');
      assert.deepEqual(await invoke('stream_stop', { id: 'e2e-stop' }), { ok: null });
      await until((s) => s.answer || s.error, 'send_streaming did not answer after the stop');
      const s = await state();
      assert.equal(s.answer.sse.stopped, true);
      assert.deepEqual(s.answer.sse.events.map((e) => e.data), ['before-stall']);
    });
  });

  it('aborting a send in the page closes the connection to the server', async () => {
    // A server that holds every answer and records when its connection closes.
    let onRequest;
    let onClose;
    const requested = new Promise((resolve) => { onRequest = resolve; });
    const closed = new Promise((resolve) => { onClose = resolve; });
    const server = http.createServer((req) => {
      onRequest();
      req.socket.on('close', () => onClose(Date.now()));
    });
    const within = (promise, ms, what) =>
      Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(what)), ms))]);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const url = `http://127.0.0.1:${server.address().port}/held`;
      await driver.executeScript(
        `const job = window.__abortJob = { controller: new AbortController(), outcome: null };
         window.__MOLVEK__.invoke('send_request', { request: { method: 'GET', url: arguments[0] }, variables: {},
           options: { timeoutMs: 30000, proxy: { mode: 'none' } } }, { signal: job.controller.signal })
           .then(() => { job.outcome = 'answered'; }, (e) => { job.outcome = e.name; });`, url);
      await within(requested, 30000, 'the send did not reach the server');
      const abortedAt = Date.now();
      await driver.executeScript('window.__abortJob.controller.abort()');
      const closedAt = await within(closed, 30000, 'the connection stayed open after the abort');
      console.log(`# figure: the server saw the close ${closedAt - abortedAt} ms after the abort (goal: within 100 ms)`);
      assert.equal(await driver.executeScript('return window.__abortJob.outcome'), 'AbortError');
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });

  it('hands a second launch to the running instance and exits 0', async () => {
    const second = spawn(binary, ['again'], { env: { ...process.env, ...env }, stdio: 'inherit' });
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { second.kill('SIGKILL'); reject(new Error('second launch did not exit')); }, 20000);
      second.on('exit', (c) => { clearTimeout(timer); resolve(c); });
    });
    assert.equal(code, 0);
    assert.equal(await driver.getTitle(), 'Molvek');
  });

  it('keeps the chosen theme across a restart', async () => {
    const toggle = 'document.querySelector("[data-theme-toggle]")';
    const label = () => driver.executeScript(`return ${toggle}?.getAttribute("aria-label")`);
    await driver.wait(async () => (await label()) !== null, 30000, 'no theme button');
    const before = await label();
    const next = before === 'Switch to dark theme' ? 'Switch to light theme' : 'Switch to dark theme';
    await driver.executeScript(`${toggle}.click()`);
    await driver.wait(async () => (await label()) === next, 30000, 'the theme did not switch');
    // WebKit writes local storage to disk on a timer, and the driver ends the program with a
    // signal: give the write its time, as a person would before quitting.
    await new Promise((r) => setTimeout(r, 3000));
    await session.stop();
    session = await startSession(binary, [], env);
    driver = session.driver;
    await driver.wait(async () => (await label()) !== null, 20000, 'no theme button after the restart');
    // The theme as the page settles on it, not its first drawing.
    await eventually(async () => assert.equal(await label(), next), { stays: 1000, what: 'the theme was not kept' });
  });
});
