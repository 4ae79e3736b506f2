// "Undo" of a delete is stored at once: a kill -9 right after it leaves the request on disk, and
// the next start shows it. Runs only when MOLVEK_E2E_APP names the binary.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { alive, pageTools, startSession, startOnWorkspace } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

describe('Undo then a crash', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let home;
  const { until, row } = pageTools(() => driver);
  const names = () => driver.executeScript('return [...document.querySelectorAll(".tree-row .row-name")].map((n) => n.textContent)');

  afterEach(async () => {
    if (session) await session.stop();
    session = null;
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('a request deleted, brought back with "Undo" and the program killed within 200 ms is there after a restart', async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-undo-'));
    const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
    const stored = path.join(home, 'data', 'com.tarnwell.molvek', 'workspace.json');
    const request = (id, name) => ({ id, name, method: 'GET', url: `http://127.0.0.1:9/${id}`, headers: [], params: [],
      body: { type: 'none' }, auth: { type: 'none' } });
    session = await startOnWorkspace(binary, env, {
      version: 1,
      collections: [{ id: 'col-orders', name: 'Orders', requests: [request('r-list', 'List orders'), request('r-make', 'Create order')] }],
      history: [],
      environments: [],
      activeEnvironmentId: null,
      options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
    });
    driver = session.driver;
    await until(async () => (await names()).join() === 'Orders,List orders,Create order', 'no tree');
    const make = await row('Create order');
    await driver.actions().move({ origin: make }).perform();
    await make.findElement(By.css('button[aria-label="Delete"]')).click();
    await until(async () => !fs.readFileSync(stored, 'utf8').includes('r-make'), 'the delete was not stored');
    const toast = await until(async () => (await driver.findElements(By.css('.undo-toast')))[0], 'no toast');
    await toast.findElement(By.xpath('.//button[text()="Undo"]')).click();
    // The autosave would wait 400 ms after the change and 250 ms after the click: the kill comes first.
    const clicked = Date.now();
    while (Date.now() - clicked < 200 && !fs.readFileSync(stored, 'utf8').includes('r-make')) await new Promise((r) => setTimeout(r, 5));
    const pid = session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not end');
    await session.stop();

    session = await startSession(binary, [], env);
    driver = session.driver;
    await until(async () => (await names()).join() === 'Orders,List orders,Create order', 'the request that Undo brought back is gone');
    assert.ok(fs.readFileSync(stored, 'utf8').includes('r-make'));
  });
});
