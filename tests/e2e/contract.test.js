// Contract checks in the real window: a collection linked to an OpenAPI file in its settings,
// a send to a server this test starts on 127.0.0.1 whose answer breaks the schema and the
// finding in the Contract tab; then the spec file changed on disk, the sidebar's drift flag,
// the drift dialog and "Mark as seen". Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startSession } from './webdriver.js';

const binary = process.env.MOLVEK_E2E_APP;

const spec = (idType, withDelete) => JSON.stringify({
  openapi: '3.0.3',
  info: { title: 'Pets', version: withDelete ? '1' : '2' },
  paths: {
    '/pets/{petId}': {
      get: {
        responses: {
          200: {
            description: 'One pet',
            content: { 'application/json': { schema: { type: 'object', required: ['id', 'name'], properties: { id: { type: idType }, name: { type: 'string' } } } } },
          },
        },
      },
      ...(withDelete ? { delete: { responses: { 204: { description: 'Gone' } } } } : {}),
    },
  },
});

describe('contract', { skip: binary ? false : 'MOLVEK_E2E_APP is not set' }, () => {
  let session;
  let driver;
  let server;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'molvek-e2e-contract-'));
  const env = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home };
  const specFile = path.join(home, 'pets.json');

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ id: 'seven', name: 'Rex' }));  // id should be an integer
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    fs.writeFileSync(specFile, spec('integer', true));
    const data = path.join(env.XDG_DATA_HOME, 'com.tarnwell.molvek');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'workspace.json'), JSON.stringify({
      version: 1,
      collections: [{
        id: 'col-pets', name: 'Pets',
        requests: [
          { id: 'r-get', name: 'Get pet', method: 'GET', url: `${base}/pets/7` },
          { id: 'r-del', name: 'Delete pet', method: 'DELETE', url: `${base}/pets/7` },
        ],
        folders: [],
      }],
      history: [],
      environments: [],
      options: {},
    }));
    session = await startSession(binary, [], env);
    driver = session.driver;
    await driver.wait(async () => (await driver.findElements(By.css('.sidebar .sidebar-bar'))).length > 0, 20000, 'no sidebar');
  });

  after(async () => {
    if (session) await session.stop();
    if (server) server.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const text = (css) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())', css);
  const row = (name) => driver.findElement(By.xpath(`//div[contains(@class,"tree-row")][.//span[contains(@class,"row-name") and text()="${name}"]]`));
  const until = (check, message, ms = 15000) => driver.wait(check, ms, message);
  const clickText = async (scope, label) =>
    (await driver.findElement(By.xpath(`//*[contains(@class,"${scope}")]//button[normalize-space()="${label}"]`))).click();

  it('links a spec in the collection settings and shows a broken schema in the Contract tab', async () => {
    await driver.actions().contextClick(await row('Pets')).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Link OpenAPI spec…"]]')).click();
    const field = await driver.findElement(By.css('.contract-settings input'));
    await field.sendKeys(specFile, Key.ENTER);
    await until(async () => (await text('.contract-figures strong')).join(' ') === 'Pets 1 2 0', 'no figures of the linked spec');
    assert.deepEqual(await text('.contract-uncovered .endpoint-path'), []);
    await driver.findElement(By.css('.modal button[title="Close (Esc)"]')).click();

    await (await row('Get pet')).click();
    await clickText('url-bar', 'Send');
    await until(async () => (await text('.view-tabs [data-view=contract]'))[0] === 'Contract · 1', 'no contract tab with one error');
    await driver.findElement(By.css('.view-tabs [data-view=contract]')).click();
    await until(async () => (await text('.contract-issues tbody tr')).length === 1, 'no finding listed');
    const cells = await text('.contract-issues tbody td');
    assert.deepEqual(cells, ['$.id', 'integer', '"seven"', 'Wrong type']);
    assert.deepEqual(await text('.meta-bar .pill.fail'), ['Contract · 1']);
  });

  it('flags the changed spec in the sidebar and marks it as seen', async () => {
    fs.writeFileSync(specFile, spec('string', false));
    // Any send from the collection reads the contract state again.
    await clickText('url-bar', 'Send');
    const flag = By.css('.collection-row .contract-flag');
    await until(async () => (await driver.findElements(flag)).length === 1, 'no drift flag after the spec changed');
    assert.equal(await driver.findElement(flag).getAttribute('title'), 'The OpenAPI spec changed (breaking). Click to review.');
    await driver.findElement(flag).click();
    await until(async () => (await text('.modal-title, .modal h2')).some((t) => t === 'Spec changes · Pets'), 'no drift dialog');
    const dialog = (await text('.drift-dialog'))[0];
    assert.match(dialog, /Pets 1\s*→\s*Pets 2/);
    assert.match(dialog, /Requests to review \(2\)/);
    assert.match(dialog, /endpoint removed/);
    await clickText('modal', 'Mark as seen');
    await until(async () => (await driver.findElements(flag)).length === 0, 'the flag stayed after Mark as seen');
    assert.equal((await driver.findElements(By.css('.drift-dialog'))).length, 0);
  });
});
