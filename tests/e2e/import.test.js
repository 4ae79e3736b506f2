// Importing in the real program: a file and a Bruno folder chosen through the shell's dialog
// seam, a pasted Postman collection previewed, imports into the app (environments of a taken
// name not added twice, the active-environment rule) and into a folder read back with tomllib,
// and the cURL dialog. Runs only when MOLVEK_E2E_APP names the binary.
import { before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { needsApp, programHome, readToml } from './support.js';
import { eventually } from './webdriver.js';

const fixtures = path.join(process.env.MOLVEK_SOURCE_DIR ?? path.resolve('.'), 'tests', 'import', 'fixtures');

describe('import and cURL dialogs', needsApp, () => {
  let driver;
  const app = programHome('import', { dialogs: true });
  const { home, stored } = app;
  const { answer, asked } = app.dialogs;
  const shop = path.join(home, 'shop');
  const until = (fn, what, ms = 10000) => driver.wait(fn, ms, what);
  const text = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())`, css);
  const button = (label) => driver.findElement(By.xpath(`//div[@role="dialog"]//button[normalize-space()="${label}"]`));
  const footer = async () => (await text('.modal-footer'))[0] ?? '';
  const summary = async () => (await text('.import-summary'))[0] ?? '';
  const openImport = async () => {
    await driver.findElement(By.css('button[title="Import from Postman, Insomnia, Bruno, Hoppscotch, OpenAPI, .http or cURL"]')).click();
    await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 1, 'the import dialog did not open');
  };
  const paste = async (content) => {
    // Large texts go in by script: typing them key by key would take minutes.
    await driver.executeScript(
      `const t = document.querySelector('.import-paste');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[0]);
       t.dispatchEvent(new Event('input', { bubbles: true }));`, content);
  };

  before(async () => {
    fs.cpSync(path.join(fixtures, 'bruno', 'shop'), shop, { recursive: true });
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 20000);
  });
  // A test that failed half way leaves no dialog over the next one.
  beforeEach(async () => {
    if (!driver) return;
    for (const close of await driver.findElements(By.css('.modal-header button[aria-label="Close"]'))) await close.click().catch(() => {});
  });

  it('previews a chosen Insomnia file, with the dialog narrowed to the picked source', async () => {
    await openImport();
    await driver.findElement(By.xpath('//button[@role="radio"][contains(.,"Insomnia")]')).click();
    answer(path.join(fixtures, 'insomnia', 'v4.yaml'));
    await button('Choose file…').click();
    await until(async () => (await summary()).includes('ready from Insomnia'), 'no preview');
    assert.equal(await summary(), '7 of 8 requests ready from Insomnia · 4 folders · 2 environments');
    const question = asked().at(-1);
    assert.equal(question.kind, 'open');
    assert.deepEqual(question.filters, [{ name: 'Insomnia', patterns: ['*.json', '*.yaml', '*.yml'] }, { name: 'All files', patterns: ['*'] }]);
    assert.ok((await text('.import-notes td')).some((t) => t.endsWith('gRPC requests are not imported; add it again with the gRPC method')));
    await button('Back').click();
    // A file that is not UTF-8: the reader's text in the footer, no preview.
    const binaryFile = path.join(home, 'blob.json');
    fs.writeFileSync(binaryFile, Buffer.from([0xff, 0xfe, 0x00, 0x7b]));
    answer(binaryFile);
    await button('Choose file…').click();
    await until(async () => (await footer()).startsWith(`${binaryFile}: `), 'no error in the footer');
    await driver.findElement(By.css('.modal-header button[aria-label="Close"]')).click();
  });

  it('imports a Bruno folder into the app; a second import adds no environment twice', async () => {
    for (const round of [1, 2]) {
      await openImport();
      answer(shop);
      await button('Bruno folder…').click();
      await until(async () => (await summary()).includes('ready from Bruno'), `no preview (round ${round})`);
      assert.equal(await summary(), '9 of 10 requests ready from Bruno · 5 folders · 2 environments');
      assert.equal(asked().at(-1).title, 'Bruno collection folder (with bruno.json)');
      await button('Import 9 requests').click();
      await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 0, 'the dialog stayed open');
    }
    await until(async () => (stored()?.collections ?? []).length === 2, 'the workspace was not saved');
    const w = stored();
    assert.deepEqual(w.environments.map((e) => e.name), ['Dev', 'Prod']);
    assert.equal(w.activeEnvironmentId, w.environments[0].id);
    assert.deepEqual((await text('.collection-row .row-name')), ['Shop API', 'Shop API']);
  });

  it('previews a pasted Postman collection and saves it as files in a folder', async () => {
    await openImport();
    await paste(fs.readFileSync(path.join(fixtures, 'postman', 'shop-v2.1.json'), 'utf8'));
    await button('Preview').click();
    await until(async () => (await summary()).includes('ready from Postman'), 'no preview');
    assert.equal(await driver.findElement(By.xpath('//button[@role="radio"][contains(.,"Postman")]')).getAttribute('aria-checked'), 'true');
    const target = path.join(home, 'postman-folder');
    fs.mkdirSync(target);
    answer(target);
    await button('Choose folder…').click();
    await until(async () => (await text('.import-folder'))[0]?.includes(`Save as files in ${target}`), 'no folder shown');
    assert.equal(asked().at(-1).title, 'Folder to keep this collection in');
    const envsBefore = stored().environments.length;
    await button(`Import ${(await text('.import-request')).length} requests`).click();
    await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 0, 'the dialog stayed open');
    // The folder as the import leaves it: its files are written after the dialog closes.
    await eventually(() => {
      const files = readToml(target);
      assert.equal(files['collection.toml']?.name, 'Shop API');
      assert.ok(Object.keys(files).length > 2, 'request files are missing');
      for (const [name, value] of Object.entries(files)) if (name !== 'collection.toml' && !name.endsWith('folder.toml')) assert.ok(value.method, name);
    }, { stays: 1000, what: 'the folder did not settle' });
    await until(async () => (stored()?.collections ?? []).length === 3, 'the workspace was not saved');
    const saved = stored();
    assert.equal(saved.environments.length, envsBefore);
    assert.equal(saved.collections[2].path, target);
  });

  it('the cURL dialog fills a blank tab, else opens a new one; its error stays in the footer', async () => {
    const tabs = async () => (await driver.findElements(By.css('.tab'))).length;
    const openCurl = async () => {
      await driver.findElement(By.xpath('//button[contains(.,"Import cURL")]')).click();
      await until(async () => (await driver.findElements(By.css('.curl-dialog'))).length === 1, 'the cURL dialog did not open');
    };
    const before = await tabs();
    await openCurl();
    await driver.findElement(By.css('.curl-paste')).sendKeys('wget http://127.0.0.1:9/x');
    await button('Import').click();
    await until(async () => (await footer()).includes('not a curl command'), 'no error in the footer');
    assert.equal((await driver.findElements(By.css('.curl-dialog'))).length, 1);
    const field = driver.findElement(By.css('.curl-paste'));
    await field.clear();
    await field.sendKeys("curl -X POST 'http://127.0.0.1:9/first' -H 'X-A: 1'");
    await button('Import').click();
    await until(async () => (await driver.findElements(By.css('.curl-dialog'))).length === 0, 'the dialog stayed open');
    await eventually(async () => {
      assert.equal(await tabs(), before);
      assert.equal(await driver.findElement(By.css('[aria-label="URL"]')).getAttribute('value'), 'http://127.0.0.1:9/first');
    }, { what: 'the blank tab did not take the command' });
    await openCurl();
    await driver.findElement(By.css('.curl-paste')).sendKeys('curl http://127.0.0.1:9/second');
    await button('Import').click();
    await until(async () => (await tabs()) === before + 1, 'no new tab');
    await eventually(async () => assert.equal(await driver.findElement(By.css('[aria-label="URL"]')).getAttribute('value'), 'http://127.0.0.1:9/second'),
      { what: 'the new tab did not take the command' });
  });
});

// Imports the Postman collection with path variables and sends three of its requests: each must
// reach the path its collection variables give it. Returns nothing; fails through assert.
async function importAndSend(driver, server, paths, until) {
  const dialogButton = (label) => driver.findElement(By.xpath(`//div[@role="dialog"]//button[normalize-space()="${label}"]`));
  const doc = JSON.parse(fs.readFileSync(path.join(fixtures, 'postman', 'path-variables.json'), 'utf8'));
  doc.variable[0].value = `http://127.0.0.1:${server.address().port}`;
  await driver.findElement(By.css('button[title="Import from Postman, Insomnia, Bruno, Hoppscotch, OpenAPI, .http or cURL"]')).click();
  await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 1, 'the import dialog did not open');
  await driver.executeScript(
    `const t = document.querySelector('.import-paste');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[0]);
     t.dispatchEvent(new Event('input', { bubbles: true }));`, JSON.stringify(doc));
  await dialogButton('Preview').click();
  await until(async () => (await driver.findElements(By.css('.import-request'))).length === 5, 'no preview');
  await dialogButton('Import 5 requests').click();
  await until(async () => (await driver.findElements(By.css('.import-dialog'))).length === 0, 'the dialog stayed open');
  const sendButton = () => driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'));
  for (const [name, expected] of [['User 2', '/api/users/2'], ['User 7 posts', '/api/users/7/posts/p1'], ['Org team', '/orgs/other/teams/t%201']]) {
    const row = await driver.findElement(By.xpath(`//div[contains(@class,"request-row")][contains(normalize-space(), "${name}")]`));
    await row.click();
    await until(async () => (await driver.executeScript('return document.querySelector(".tab.active .tab-title")?.innerText')) === name, `${name} did not open`);
    const before = paths.length;
    await (await sendButton()).click();
    await until(async () => paths.length > before, `${name} reached no server`);
    assert.equal(paths.at(-1), expected);
  }
}

// Once with no environment in the workspace, once with another one active: the import's
// variables take effect either way.
for (const start of [
  { name: 'an empty workspace', workspace: null },
  {
    name: 'a workspace whose own environment is active',
    workspace: {
      version: 1, collections: [], history: [], activeEnvironmentId: 'stage', options: { proxy: { mode: 'none' } },
      environments: [{ id: 'stage', name: 'Stage', variables: [{ key: 'other', value: '1', enabled: true }] }],
    },
  },
]) {
  describe(`a Postman collection with path variables, into ${start.name}`, needsApp, () => {
    let driver;
    let server;
    const paths = [];
    const app = programHome('pathvars');
    const until = (fn, what, ms = 10000) => driver.wait(fn, ms, what);

    before(async () => {
      ({ server } = await app.serve((req, res) => {
        paths.push(req.url);
        res.writeHead(200, { 'content-type': 'application/json' }).end('{"ok":true}');
      }));
      ({ driver } = await (start.workspace ? app.start(start.workspace) : app.launch()));
      await until(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 'no sidebar', 20000);
    });

    it('sends each imported request to the path its variables gave it', async () => {
      await importAndSend(driver, server, paths, until);
    });
  });
}
