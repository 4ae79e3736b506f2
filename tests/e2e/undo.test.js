// "Undo" of a delete is stored at once: a kill -9 right after it leaves the request on disk, and
// the next start shows it. Runs only when MOLVEK_E2E_APP names the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { homePerTest, needsApp } from './support.js';
import { alive, pageTools } from './webdriver.js';

describe('Undo then a crash', needsApp, () => {
  let driver;
  const freshHome = homePerTest('undo');
  const { until, row } = pageTools(() => driver);
  const names = () => driver.executeScript('return [...document.querySelectorAll(".tree-row .row-name")].map((n) => n.textContent)');

  it('a request deleted, brought back with "Undo" and the program killed within 200 ms is there after a restart', async () => {
    const app = freshHome();
    const stored = path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json');
    const request = (id, name) => ({ id, name, method: 'GET', url: `http://127.0.0.1:9/${id}`, headers: [], params: [],
      body: { type: 'none' }, auth: { type: 'none' } });
    ({ driver } = await app.start({
      collections: [{ id: 'col-orders', name: 'Orders', requests: [request('r-list', 'List orders'), request('r-make', 'Create order')] }],
      options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
    }));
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
    const pid = app.session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not end');
    await app.session.stop();

    ({ driver } = await app.launch());
    await until(async () => (await names()).join() === 'Orders,List orders,Create order', 'the request that Undo brought back is gone');
    assert.ok(fs.readFileSync(stored, 'utf8').includes('r-make'));
  });
});
