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
import { eventually, pageTools } from './webdriver.js';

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
      if (req.url.startsWith('/created')) {
        res.writeHead(201, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ created: 'order-7', total: 12 }));
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: '42', nickname: 'Ann' }));
    }));
    fs.writeFileSync(specFile, spec(port, false));
    ({ driver } = await app.start({
      collections: [{
        id: 'users', name: 'Users',
        requests: [{
          id: 'user', name: 'User', method: 'GET', url: `http://127.0.0.1:${port}/users/42`,
          assertions: [{ source: 'status', op: 'eq', expected: '200', enabled: true }],
        }],
      }, {
        // No contract here: its answers offer no Contract view.
        id: 'plain', name: 'Plain',
        requests: [{ id: 'created', name: 'Create order', method: 'POST', url: `http://127.0.0.1:${port}/created` }],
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

  it('shows the body of an answer without a contract after the Contract view', async () => {
    // The Contract view is the one shown since the case before.
    assert.equal(await text('.meta-bar .view-tabs [aria-selected="true"]'), 'Contract · 2');
    await (await row('Create order')).click();
    await send();
    await until(async () => (await text('.meta-bar .chip.status'))?.startsWith('201'), 'no 201 answer');
    const body = () => driver.executeScript(`
      const frame = document.querySelector('.response-body .body-frame:not(.hidden)');
      return frame ? [...frame.querySelectorAll('.fold-row')].map((r) => r.textContent).join('\\n') : null;`);
    await until(async () => (await body())?.includes('"order-7"'), 'the answer\'s body is blank')
      .catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await body())}`));
    assert.equal(await text('.meta-bar .view-tabs [aria-selected="true"]'), 'Pretty');
    // Back on the answer with a contract, its Contract view shows again.
    await (await row('User')).click();
    await until(async () => (await text('.contract-tab'))?.includes('Response breaks the contract'), 'the Contract view did not come back');
  });

  it('keeps every response tool in reach at 900×560 with the test and contract badges', async () => {
    await driver.manage().window().setRect({ width: 900, height: 560 });
    await until(async () => (await driver.executeScript('return window.innerWidth')) <= 900, 'the window did not shrink');
    // Each control of the bar, and whether its middle is on the screen and answers a click there.
    const reach = () => driver.executeScript(`
      const bar = document.querySelector('.response-viewer .meta-bar');
      const controls = [...bar.querySelectorAll('button, select')].filter((e) => e.getClientRects().length > 0);
      return { width: window.innerWidth, controls: controls.map((e) => {
        const r = e.getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        const hit = x >= 0 && x < window.innerWidth ? document.elementFromPoint(x, y) : null;
        return { name: e.getAttribute('aria-label') || e.title || e.textContent.trim(), left: Math.round(r.left), right: Math.round(r.right), reached: !!hit && e.contains(hit) };
      }) };`);
    const settled = async () => {
      const now = await reach();
      return now.controls.length > 0 && now.controls.every((c) => c.reached && c.right <= now.width) ? now : null;
    };
    const shown = await until(settled, 'a control of the answer\'s bar is out of reach', 5000)
      .catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await reach())}`));
    const names = shown.controls.map((c) => c.name);
    // The views are in the "View" list (or its tabs); the tools and badges behind "More tools".
    const views = await driver.executeScript(`const s = document.querySelector('.meta-bar select[aria-label="View"]');
      return s ? [...s.options].map((o) => o.text) : [...document.querySelectorAll('.meta-bar .view-tabs button')].map((b) => b.textContent.trim());`);
    for (const view of ['Table', 'Raw', 'Timeline']) assert.ok(views.includes(view), `no ${view} view in ${JSON.stringify(views)}`);
    assert.ok(names.includes('More tools'), `no "More tools" in ${JSON.stringify(names)}`);
    await (await $('.meta-bar .tools-more')).click();
    const menu = await until(async () => (await driver.findElements(By.css('.response-tools-menu')))[0], 'the menu did not open');
    const menuText = await menu.getText();
    assert.match(menuText, /All passed/);
    assert.match(menuText, /Contract · 2/);
    // "Pin" has its icon beside its name, on one line.
    const pin = await driver.executeScript(`
      const b = document.querySelector('.response-tools-menu button[aria-label="Pin"]');
      const i = b.querySelector('svg').getBoundingClientRect(), r = b.getBoundingClientRect();
      return { height: r.height, iconTop: i.top - r.top, iconHeight: i.height, width: r.width, right: r.right, inner: window.innerWidth };`);
    assert.ok(pin.height < pin.iconHeight * 2 && pin.width > pin.iconHeight * 2, `"Pin" lays its icon above its name: ${JSON.stringify(pin)}`);
    assert.ok(pin.right <= pin.inner, `the menu runs off the window: ${JSON.stringify(pin)}`);
    // A badge in the menu opens its view.
    await menu.findElement(By.xpath('.//button[normalize-space()="All passed"]')).click();
    await until(async () => (await driver.findElements(By.css('.test-results .test-line.pass'))).length === 1, 'the badge did not open the test results');
    await driver.manage().window().setRect({ width: 1280, height: 820 });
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
    await eventually(async () => assert.equal((await driver.findElements(By.xpath(drift))).length, 0), { what: 'the drift dialog stayed' });
  });
});
