// Nothing lost: a collection folder that cannot be written while the program runs costs no other
// collection; the banner names the collection and the error until a retry writes it. Runs only
// when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { editAndSaveRequest, folderWorkspace, requestFile } from './folders.js';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';

describe('a save that fails is never silent', needsApp, () => {
  let driver;
  const app = programHome('save');
  const orders = path.join(app.home, 'orders');
  const billing = path.join(app.home, 'billing');
  const stored = path.join(app.home, 'data', 'com.tarnwell.molvek', 'workspace.json');
  const { until, row, text } = pageTools(() => driver);
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const banner = () => driver.executeScript(`return [...document.querySelectorAll('.save-problem')].map((e) => e.innerText)`);

  const editAndSave = (name, suffix) => editAndSaveRequest(driver, pageTools(() => driver), name, suffix);

  before(async () => {
    for (const [dir, id, name, rid, rname] of [
      [orders, 'col-orders', 'Orders', 'r-list', 'List orders'],
      [billing, 'col-billing', 'Billing', 'r-bill', 'Invoices'],
    ]) {
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'collection.toml'), `id = "${id}"\nname = "${name}"\norder = ["${rid}.toml"]\n`);
      fs.writeFileSync(path.join(dir, `${rid}.toml`), requestFile(rid, rname, `http://127.0.0.1:9/${rid}`));
      fs.writeFileSync(path.join(dir, '.gitignore'), '.env\n');
    }
    ({ driver } = await app.start(folderWorkspace([
      { id: 'col-orders', name: 'Orders', path: '~/orders' },
      { id: 'col-billing', name: 'Billing', path: '~/billing' },
    ])));
    await until(async () => (await text('.tree-row .row-name')) !== null, 'no tree');
  });

  it('names the collection that could not be saved, writes the others, and retries', async () => {
    // The first folder stops being writable: a directory stands where its ".env" must go.
    fs.mkdirSync(path.join(orders, '.env', 'inside'), { recursive: true });
    await editAndSave('List orders', '/mine');
    await editAndSave('Invoices', '/also');

    await until(async () => read(path.join(billing, 'r-bill.toml')).includes('/r-bill/also'), 'the second collection was not written');
    await until(async () => read(stored).includes('/r-list/mine'), '"workspace.json" was not written');
    await until(async () => (await banner()).length === 1, 'no banner');
    const [line] = await banner();
    assert.match(line, /Could not save “Orders”: /);
    assert.ok(line.includes(`${path.join(orders, '.env')}: Is a directory (os error 21)`), line);
    assert.ok(!read(path.join(orders, 'r-list.toml')).includes('/r-list/mine'), 'the folder was written after all');

    // The banner stays through later saves that still fail.
    await editAndSave('Invoices', '/again');
    await until(async () => read(path.join(billing, 'r-bill.toml')).includes('/r-bill/also/again'), 'the later save did not happen');
    assert.equal((await banner()).length, 1);

    // Writable again: "Retry" writes the newest content, and the banner goes.
    fs.rmSync(path.join(orders, '.env'), { recursive: true });
    const bar = await driver.findElement(By.css('.save-problem'));
    assert.ok(await bar.findElement(By.xpath('.//button[text()="Save elsewhere…"]')));
    await bar.findElement(By.xpath('.//button[text()="Retry"]')).click();
    await until(async () => (await banner()).length === 0, 'the banner stayed after a good retry');
    assert.ok(read(path.join(orders, 'r-list.toml')).includes('/r-list/mine'));
  });
});
