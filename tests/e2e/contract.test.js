// OpenAPI contract checks from the real window: a spec file linked to a collection in its
// settings, a response that breaks the schema shown in the Contract tab, the spec file changed
// on disk, the drift flag in the sidebar, the changes reviewed and marked as seen. Runs only
// when MOLVEK_E2E_APP names the binary.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { needsApp, programHome } from './support.js';
import { pageTools } from './webdriver.js';

/** An OpenAPI 3 document of the users endpoint; `changed` adds a required query parameter and an endpoint. */
function spec(port, changed) {
  return `openapi: 3.0.3
info:
  title: Users
  version: ${changed ? '1.1.0' : '1.0.0'}
servers:
  - url: http://127.0.0.1:${port}
paths:
  /users/{id}:
    get:
      operationId: getUser
      parameters:
        - name: id
          in: path
          required: true
          schema: { type: integer }
${changed ? `        - name: fields
          in: query
          required: true
          schema: { type: string }
` : ''}      responses:
        '200':
          description: The user
          content:
            application/json:
              schema:
                type: object
                required: [id, name]
                properties:
                  id: { type: integer }
                  name: { type: string }
${changed ? `  /orders:
    get:
      operationId: listOrders
      responses:
        '200':
          description: The orders
` : ''}`;
}

describe('contract checks', needsApp, () => {
  let driver;
  let port;
  // Typed into the page, so lower case only: once a context click has been sent, WebKitWebDriver
  // drops Shift from every later typed text (releasing the actions does not help), and a
  // mixed-case folder name would reach the field in lower case and name no file.
  const app = programHome('contract');
  const specFile = path.join(app.home, 'openapi.yaml');

  before(async () => {
    // The server breaks the contract: the id comes as a text and the name is missing.
    ({ port } = await app.serve((req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: '42', nickname: 'Ann' }));
    }));
    fs.writeFileSync(specFile, spec(port, false));
    ({ driver } = await app.start({
      collections: [{
        id: 'users', name: 'Users',
        requests: [{ id: 'user', name: 'User', method: 'GET', url: `http://127.0.0.1:${port}/users/42` }],
      }],
    }));
  });

  const { $, text, until, row } = pageTools(() => driver);
  const dialog = (title) => `//div[@role="dialog"][@aria-label="${title}"]`;
  const send = async () => {
    await (await driver.findElement(By.xpath('//div[contains(@class,"url-bar")]//button[normalize-space()="Send"]'))).click();
  };

  it('links the spec in the collection settings and shows its figures', async () => {
    await driver.actions().contextClick(await row('Users')).perform();
    await driver.findElement(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Link OpenAPI spec…"]]')).click();
    const field = await driver.findElement(By.xpath(`${dialog('Collection “Users”')}//div[contains(@class,"contract-settings")]//input`));
    await field.sendKeys(specFile);
    await field.sendKeys(Key.ENTER);
    await until(async () => (await text('.contract-figures'))?.includes('endpoints'), 'the spec figures did not appear')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.contract-settings')}`));
    const figures = (await text('.contract-figures')).replace(/\s+/g, ' ');
    assert.match(figures, /^Users 1\.0\.0 spec 1 endpoints 1 covered by requests/);
    await (await driver.findElement(By.xpath(`${dialog('Collection “Users”')}//button[normalize-space()="Done"]`))).click();
    await until(async () => (await driver.findElements(By.css('.contract-settings'))).length === 0, 'the settings did not close');
  });

  it('shows the findings of a response that breaks the schema', async () => {
    // WebKitWebDriver's context click also sends a primary click, which folded the collection.
    if ((await text('.collection-row .caret')) === '▸') await (await row('Users')).click();
    await (await row('User')).click();
    await send();
    await until(async () => (await text('.meta-bar .chip.status'))?.startsWith('200'), 'no response');
    const pill = '//button[contains(@class,"pill")][starts-with(normalize-space(),"Contract")]';
    await until(async () => (await (await driver.findElement(By.xpath(pill))).getText()) === 'Contract · 2', 'the contract pill shows no errors')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.response-viewer, .response')}`));
    await (await driver.findElement(By.xpath(pill))).click();
    await until(async () => (await text('.contract-tab'))?.includes('Response breaks the contract'), 'no findings');
    const tab = await text('.contract-tab');
    assert.match(tab, /\/users\/\{id\}/);
    assert.match(tab, /2 errors/);
    assert.match(tab, /\$\.id\s+integer\s+string\s+Wrong type/);
    assert.match(tab, /\$\.name\s+string\s+\S+\s+Missing/);
    assert.match(tab, /\$\.nickname[\s\S]*New/);
  });

  it('flags the changed spec in the sidebar and marks the change as seen', async () => {
    assert.equal((await driver.findElements(By.css('.contract-flag'))).length, 0);
    fs.writeFileSync(specFile, spec(port, true));
    // Sending from the collection reads the spec again.
    await send();
    await until(async () => (await driver.findElements(By.css('.contract-flag.drift-breaking'))).length === 1, 'no drift flag')
      .catch(async (e) => assert.fail(`${e.message}: ${await text('.sidebar')}`));
    await (await $('.contract-flag')).click();
    const drift = dialog('Spec changes · Users');
    // The dialog is drawn before its changes are: wait for them, not only for the dialog.
    const shown = async () => {
      const found = await driver.findElements(By.xpath(drift));
      return found.length === 1 ? found[0].getText() : '';
    };
    await until(async () => /breaking change/.test(await shown()), 'the drift dialog did not show its changes');
    const changes = await shown();
    assert.match(changes, /Users 1\.0\.0\s*→\s*Users 1\.1\.0\s*1 breaking change/);
    assert.match(changes, /\+\s*GET\s*\/orders/);
    assert.match(changes, /GET\s*\/users\/\{id\}\s*New required parameter query fields\s*breaking/);
    assert.match(changes, /Requests to review \(1\)\s*User\s*GET\s*\/users\/\{id\}/);
    await (await driver.findElement(By.xpath(`${drift}//button[normalize-space()="Mark as seen"]`))).click();
    await until(async () => (await driver.findElements(By.css('.contract-flag'))).length === 0, 'the drift flag stayed');
    assert.equal((await driver.findElements(By.xpath(drift))).length, 0);
  });
});
