// The application binary in its real window: what the shell owes it (window, page, commands,
// single instance), driven by WebKitWebDriver. Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from './webdriver.js';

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
      15000, 'the front end did not mount into #root');
  });

  it('answers commands and unknown names', async () => {
    const tray = await invoke('tray_available', {});
    assert.equal(typeof tray.ok, 'boolean');
    assert.deepEqual(await invoke('no_such_command', {}), { err: 'Command no_such_command not found' });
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
});
