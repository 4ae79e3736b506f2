// Nothing lost across a restart: edits a collection folder refused (its lock held by a stuck
// process) or could not take (a conflict marker from a pull) survive kill -9, come back at the next start and reach the folder
// once it takes them. Runs only when MOLVEK_E2E_APP names the binary.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { editAndSaveRequest, folderWorkspace, requestFile } from './folders.js';
import { homePerTest, needsApp } from './support.js';
import { alive, pageTools } from './webdriver.js';


describe('edits a folder did not take', needsApp, () => {
  let app;
  let driver;
  const freshHome = homePerTest('pending');
  const { until, row } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const shown = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);

  // "Orders" with the requests "List orders" and "Invoices", and the program on it.
  const start = async () => {
    app = freshHome();
    const orders = path.join(app.home, 'orders');
    fs.mkdirSync(orders, { recursive: true });
    fs.writeFileSync(path.join(orders, 'collection.toml'), 'id = "col-orders"\nname = "Orders"\norder = ["r-list.toml", "r-bill.toml"]\n');
    fs.writeFileSync(path.join(orders, 'r-list.toml'), requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list'));
    fs.writeFileSync(path.join(orders, 'r-bill.toml'), requestFile('r-bill', 'Invoices', 'http://127.0.0.1:9/r-bill'));
    fs.writeFileSync(path.join(orders, '.gitignore'), '.env\n');
    ({ driver } = await app.start(folderWorkspace([{ id: 'col-orders', name: 'Orders', path: '~/orders' }])));
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree');
    return { orders, list: path.join(orders, 'r-list.toml'), bill: path.join(orders, 'r-bill.toml') };
  };

  // The program again on the same data folder, after the last one died.
  const startAgain = async () => {
    await app.session.stop();
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree after the restart', 60000);
  };

  const editAndSave = (name, suffix) => editAndSaveRequest(driver, pageTools(() => driver), name, suffix);

  const urlOf = async (name) => {
    await (await row(name)).click();
    await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, `${name} did not open`);
    return driver.findElement(By.css('input[aria-label="URL"]')).getAttribute('value');
  };

  it('a folder that refuses the write (locked by a stuck process), kill -9, a restart: the edit is shown and written', async () => {
    const files = await start();
    // Another process holds the folder's lock and never lets go: the save waits its bound, says so.
    const stuck = spawn('flock', [files.orders, 'sleep', '600'], { stdio: 'ignore', detached: true });
    try {
      await until(async () => {
        const probe = spawnSync('flock', ['-n', files.orders, 'true']);
        return probe.status !== 0;
      }, 'the lock was not taken');
      await editAndSave('List orders', '/mine');
      await until(async () => (await shown('.save-problem')).some((t) => t.includes('is locked by another process')), 'no banner');
      assert.ok(!read(files.list).includes('/r-list/mine'), 'written through the lock');
      const pid = app.session.pid();
      process.kill(pid, 'SIGKILL');
      await until(async () => !alive(pid), 'the program did not die');
    } finally {
      process.kill(-stuck.pid, 'SIGKILL'); // flock and its sleep, which holds the lock too
    }
    await until(async () => spawnSync('flock', ['-n', files.orders, 'true']).status === 0, 'the lock stayed');
    await startAgain();
    assert.equal(await urlOf('List orders'), 'http://127.0.0.1:9/r-list/mine');
    await until(() => read(files.list).includes('url = "http://127.0.0.1:9/r-list/mine"'), 'the edit never reached the folder');
  });

  it('a conflict marker, an edit of another request, kill -9, a restart, the conflict resolved: the edit reaches the folder', async () => {
    const files = await start();
    const theirs = requestFile('r-list', 'List orders', 'http://127.0.0.1:9/r-list/theirs');
    fs.writeFileSync(files.list, `<<<<<<< HEAD\n${theirs}`);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Could not read “Orders” from disk')), 'the broken folder was not noticed');
    await editAndSave('Invoices', '/mine');
    await until(async () => (await shown('.save-problem')).some((t) => t.includes('your changes are kept')), 'no banner for the waiting edit');
    const pid = app.session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not die');
    await startAgain();
    assert.equal(await urlOf('Invoices'), 'http://127.0.0.1:9/r-bill/mine');
    fs.writeFileSync(files.list, theirs);
    await until(async () => (await shown('.folder-notice')).some((t) => t.includes('Reloaded “Orders” from disk')), 'no reload once the folder read again');
    await until(() => read(files.bill).includes('url = "http://127.0.0.1:9/r-bill/mine"'), 'the edit never reached the folder');
    assert.ok(read(files.list).includes('/r-list/theirs'), 'the folder\'s own version of the other request was replaced');
    assert.equal(await urlOf('List orders'), 'http://127.0.0.1:9/r-list/theirs');
  });
});
