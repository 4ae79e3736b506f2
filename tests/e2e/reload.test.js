// The window's web process killed: the program notices, loads the page again with the workspace
// as last saved and says it was reloaded; with an edit waiting, the close button still ends the
// program. Runs only when MOLVEK_E2E_APP names the binary.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { homePerTest, needsApp } from './support.js';
import { alive, attachSession, pageTools, webProcessOf } from './webdriver.js';

const here = path.dirname(fileURLToPath(import.meta.url));

describe('a killed web process', needsApp, () => {
  let session;
  let second;
  let driver;
  const { until, row, appendToUrl } = pageTools(() => driver);

  const start = async () => {
    const app = freshHome();
    const request = { id: 'r-list', name: 'List orders', method: 'GET', url: 'http://127.0.0.1:9/orders', headers: [], params: [],
      body: { type: 'none' }, auth: { type: 'none' } };
    session = await app.start({
      collections: [{ id: 'col-orders', name: 'Orders', requests: [request] }],
      options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
    });
    driver = session.driver;
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree');
    return path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek', 'workspace.json');
  };

  const edit = (suffix) => appendToUrl('List orders', suffix);

  // The second driver goes before the program.
  afterEach(async () => {
    if (second) await second.stop();
    second = null;
  });
  const freshHome = homePerTest('reload');

  it('kill -9 of the web process: the page comes back with the saved edit and says it was reloaded', async () => {
    const stored = await start();
    await edit('/mine');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await until(async () => fs.readFileSync(stored, 'utf8').includes('/orders/mine'), 'the edit was not saved');
    const before = webProcessOf(session.pid());
    process.kill(before, 'SIGKILL');
    // The driver drops a session whose page's process ended; a second one reads the window.
    await until(async () => fs.readFileSync(session.log, 'utf8').includes('ended (crashed); reloading its page'),
      'the program did not notice the end of its web process');
    second = await attachSession(session);
    driver = second.driver;
    const banner = await until(async () => (await driver.findElements(By.css('.reload-banner')))[0], 'the page did not come back', 60000);
    assert.match(await banner.getText(), /The window stopped working \(it crashed\) and was reloaded with the workspace as last saved\./);
    assert.notEqual(webProcessOf(session.pid()), before);
    await (await row('List orders')).click();
    await until(async () => (await driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value')) === 'http://127.0.0.1:9/orders/mine',
      'the reloaded page lacks the saved edit');
    await (await banner.findElement(By.xpath('.//button[text()="Dismiss"]'))).click();
    await until(async () => (await driver.findElements(By.css('.reload-banner'))).length === 0, 'Dismiss left the banner');
  });

  it('with an edit waiting, the close button ends the program after the web process was killed', async () => {
    await start();
    await edit('/draft');
    await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 1, 'the tab is not dirty');
    const pid = session.pid();
    process.kill(webProcessOf(pid), 'SIGKILL');
    // The close button once the program has seen the process end (it says so on its output).
    await until(async () => fs.readFileSync(session.log, 'utf8').includes('ended (crashed); reloading its page'),
      'the program did not notice the end of its web process');
    execFileSync('python3', [path.join(here, 'close_window.py'), 'Molvek'], { stdio: ['ignore', 'pipe', 'inherit'] });
    await until(async () => !alive(pid), 'the close button did nothing', 30000);
  });
});
