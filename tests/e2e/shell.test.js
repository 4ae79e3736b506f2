// The shell end to end: the real binary in its real WebKitGTK window, driven by WebKitWebDriver.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_BINARY;
const artifacts = process.env.MOLVEK_E2E_ARTIFACTS || path.resolve('tests/artifacts');
if (!binary) throw new Error('MOLVEK_E2E_BINARY names the binary under test');
process.env.MOLVEK_TEST_APP_ID = `dev.molvek.ShellHost.e2e${process.pid}`;

let session;
let driver;

// Runs an async function in the page: `body` gets `done` as its last argument.
const inPage = (body, ...args) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
     .then((v) => done({ ok: v }), (e) => done({ err: e instanceof Error ? String(e) : e }));`, ...args);

const invoke = (cmd, args) => inPage('return await window.__MOLVEK__.invoke(a[0], a[1]);', cmd, args);

before(async () => {
  session = await startSession(binary);
  driver = session.driver;
  await driver.wait(async () => (await driver.executeScript('return window.pageReady === true')), 20000,
    'the test page did not load');
});

after(async () => { if (session) await session.stop(); });

describe('window and page', () => {
  it('opens at its size with the page loaded under its policy', async () => {
    assert.equal(await driver.getTitle(), 'Shell Host');
    assert.equal(await driver.findElement(By.id('status')).getText(), 'ready');
    assert.deepEqual(await invoke('window_size', {}), { ok: { width: 1000, height: 700 } });
    // The content security policy blocks inline script and eval.
    assert.equal(await driver.executeScript('return window.inlineScriptRan === undefined'), true);
    assert.equal(await driver.executeScript('return window.evalRan'), false);
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'shell-host.png'), await driver.takeScreenshot(), 'base64');
  });
});
