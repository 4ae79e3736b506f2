// A large import in the real program: a Postman collection of 20,000 requests (an answer of
// several MB, which the page reads in slices) is chosen, previewed and imported, shows in the
// sidebar, and its autosave (arguments of several MB, written in slices and sent in uploads)
// reaches the disk whole. Runs only when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';

const REQUESTS = 20000;

/** A Postman v2.1 collection of `count` requests in folders of 500. */
function bigCollection(count) {
  const folders = [];
  for (let f = 0; f * 500 < count; f += 1) {
    const item = [];
    for (let i = f * 500; i < Math.min(count, (f + 1) * 500); i += 1)
      item.push({ name: `Request ${i}`, request: { method: 'GET', header: [{ key: 'Accept', value: 'application/json' }], url: `http://127.0.0.1:8080/items/${i}?page=1` } });
    folders.push({ name: `Folder ${f}`, item });
  }
  return { info: { name: 'Many requests', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item: folders };
}

describe('a large import', needsApp, () => {
  let driver;
  const app = programHome('bigload', { dialogs: true });
  const { stored } = app;
  const until = (fn, what, ms = 60000) => driver.wait(fn, ms, what);
  const text = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())`, css);

  before(async () => {
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 20000);
  });

  it('previews, imports and saves a collection of 20,000 requests', async () => {
    const file = path.join(app.home, 'many.postman_collection.json');
    fs.writeFileSync(file, JSON.stringify(bigCollection(REQUESTS)));
    app.dialogs.answer(file);
    await driver.findElement(By.css('button[title="Import from Postman, Insomnia, Bruno, Hoppscotch, OpenAPI, .http or cURL"]')).click();
    await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 1, 'the import dialog did not open');
    await driver.findElement(By.xpath('//div[@role="dialog"]//button[normalize-space()="Choose file…"]')).click();
    await until(async () => ((await text('.import-summary'))[0] ?? '').includes('ready from Postman'), 'no preview');
    assert.equal((await text('.import-summary'))[0], '20000 requests ready from Postman · 40 folders');
    await driver.findElement(By.xpath('//div[@role="dialog"]//button[starts-with(normalize-space(),"Import ")]')).click();
    await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 0, 'the dialog stayed open');
    await until(async () => (await text('.collection-row .row-name')).includes('Many requests'), 'the collection is not in the sidebar');
    await until(async () => (stored()?.collections ?? []).some((c) => c.name === 'Many requests'), 'the workspace was not saved');
    const saved = stored().collections.find((c) => c.name === 'Many requests');
    assert.equal(saved.requests.length, REQUESTS);
    assert.equal(saved.requests.at(-1).name, `Request ${REQUESTS - 1}`);
  });
});
